#!/usr/bin/env bash
# Who may set the clock, with real modes and users on a copy of the unpacked
# package: the helper given a group by number (one no account uses, so the
# system's tables are never touched) and mode 0750, as the package's postinst
# makes it, minus the capability. `nobody` outside that group may not run it
# (the kernel refuses the exec), and the programs that fall back on it report
# the privilege error; inside the group it runs, refuses bad input, and is
# refused the clock by the kernel (the capability is dropped from the bounding
# set here, as in every test), or, where no system log runs to take the record
# it writes first, refuses to go on without one. Programs are exec'd from a shell that setpriv
# runs: setpriv itself still holds root's capabilities when it execs.
# Usage: privilege_check.sh UNPACKED_ROOT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wait_for.sh"
work=$(mktemp -d)
sim_pid=""
app_pid=""
x_started=""
cleanup() {
  for pid in $app_pid $sim_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$x_started" ]; then x_session_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

chmod 0755 "$work"
cp -a "$1" "$work/root"
root=$work/root
helper=$root/usr/lib/horalink/horalink-settime
gid=64100
while getent group "$gid" >/dev/null; do gid=$((gid + 1)); done
chgrp "$gid" "$helper"
chmod 0750 "$helper"
mkdir "$work/run"
chown nobody "$work/run"

limits=(--bounding-set -sys_time --inh-caps -sys_time)
# as WHO PROGRAM ARGS...: runs PROGRAM as nobody (WHO=outsider) or as nobody
# with the helper's group (WHO=member), in $work/run; status in $status,
# output in $work/out and $work/err.
as() {
  local who=$1 groups=(--clear-groups)
  shift
  [ "$who" = member ] && groups=(--groups "$gid")
  status=0
  (cd "$work/run" && setpriv --reuid nobody --regid nogroup "${groups[@]}" "${limits[@]}" -- \
    sh -c 'exec "$0" "$@"' "$@") >"$work/out" 2>"$work/err" || status=$?
}

# What a member's good request ends in: the kernel's refusal (status 3) when
# the system log takes the record made before it, else the helper's own (4).
if [ -S /dev/log ]; then
  member_status=3
  member_cause='the clock was not set: Operation not permitted'
else
  member_status=4
  member_cause='the clock was not set: the system log did not take the record of the request (No such file or directory), and no change is made unrecorded'
fi

# ---- The helper itself ----
as outsider "$helper" step +1.000000000
if [ "$status" = 126 ] && grep -q 'Permission denied' "$work/err"; then
  pass "outside the group, the kernel refuses to run the helper"
else
  fail "outside the group: status $status, $(cat "$work/err")"
fi
as member "$helper" step 17000000000
[ "$status" = 2 ] && grep -q '^Usage: horalink-settime ' "$work/err" &&
  pass "in the group it runs, and refuses bad input (status 2)" || fail "bad input as a member: status $status, $(cat "$work/err")"
as member "$helper" step +1.000000000 extra
[ "$status" = 2 ] || fail "an extra argument as a member: status $status"
as member "$helper" step 1700000000.000000000
[ "$status" = 2 ] || fail "an absolute time as a member: status $status"
as member "$helper" step +1.000000000
[ "$status" = "$member_status" ] && grep -qF "horalink-settime: $member_cause" "$work/err" &&
  pass "in the group, a good request is refused here (status $member_status)" ||
  fail "a good request as a member: status $status, $(cat "$work/err")"

# ---- horalink-sync falls back on it ----
setpriv --reuid nobody --regid nogroup --clear-groups "${limits[@]}" -- \
  "$root/usr/bin/clocksim" --quiet --link "$work/run/gps" >"$work/sim.out" 2>&1 &
sim_pid=$!
wait_for 10 test -e "$work/run/gps" || fail "clocksim did not start: $(cat "$work/sim.out")"
as outsider "$root/usr/bin/horalink-sync" "$work/run/gps"
if [ "$status" = 1 ] && [ "$(cat "$work/out")" = "SetSystemTime() failed." ] &&
   grep -qF "cannot run the clock helper $helper: Permission denied;" "$work/err" &&
   ! grep -q 'adduser' "$work/err" &&
   grep -q 'SetSystemTime: A required privilege is not held' "$work/err"; then
  pass "horalink-sync outside the group: the clock untouched, the privilege error and its cause"
else
  fail "horalink-sync outside the group: status $status, out $(cat "$work/out"), err $(cat "$work/err")"
fi
as member "$root/usr/bin/horalink-sync" "$work/run/gps"
if [ "$status" = 1 ] && grep -qxF "horalink-settime: $member_cause" "$work/err"; then
  pass "horalink-sync in the group runs the installed helper (../lib/horalink from bin/)"
else
  fail "horalink-sync in the group: status $status, out $(cat "$work/out"), err $(cat "$work/err")"
fi

# ---- The desktop program, on an X server of its own: Start makes a run ----
if command -v Xvfb >/dev/null && command -v trayer >/dev/null && command -v xdotool >/dev/null; then
  # shellcheck source=../e2e/x_session.sh
  source "$here/../e2e/x_session.sh"
  x_started=yes
  x_session_start "$work"
  mkdir "$work/run/config"
  printf '[Ports]\nCOM1=%s\n' "$work/run/gps" >"$work/run/config/horalink.INI"
  chown -R nobody "$work/run/config"
  (cd "$work/run" && exec env -u QT_QPA_PLATFORM HOME="$work/run" XDG_CONFIG_HOME="$work/run/config" \
     setpriv --reuid nobody --regid nogroup --clear-groups "${limits[@]}" -- \
     sh -c 'exec "$0"' "$root/usr/bin/horalink") >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  if dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Veltrane GPS Clock$' | head -n1) &&
     [ -n "$dialog" ]; then
    xdotool windowfocus --sync "$dialog"
    xdotool key alt+s
    if wait_for 20 grep -qF "horalink: cannot run the clock helper $helper: Permission denied;" "$work/app.err"; then
      pass "horalink outside the group: the clock untouched, the cause on standard error"
    else
      fail "horalink made no run, or another: $(cat "$work/app.err")"
    fi
  else
    fail "the desktop program's window did not appear as nobody: $(cat "$work/app.err")"
  fi
else
  echo "skipped: the desktop program (Xvfb, trayer or xdotool missing)"
fi

if [ "$failures" -eq 0 ]; then
  echo "privilege check passed"
else
  exit 1
fi
