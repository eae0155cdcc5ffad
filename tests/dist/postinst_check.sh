#!/usr/bin/env bash
# Runs the package's postinst (never against /): setcap, dpkg-statoverride,
# getent and the account tools are recorders on PATH, DPKG_ROOT a scratch
# folder. The helper must be the only file given a capability, and its group
# and mode 0750 must be set before, or an administrator's own override kept.
# Usage: postinst_check.sh CONTROL_DIR (from dpkg-deb --control)
set -euo pipefail
control=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
helper=/usr/lib/horalink/horalink-settime

# Each recorder appends its name and arguments to $work/calls, then does what
# its body says. The accounts and the override live as files under $work/state.
mkdir -p "$work/bin"
state=$work/state
recorder() {
  { echo '#!/bin/sh'; echo "echo \"$1 \$*\" >>'$work/calls'"; echo "$2"; } >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
recorder setcap 'exit 0'
recorder getent "[ -e '$state'/\"\$1-\$2\" ]"
recorder adduser "for last; do :; done; : >'$state'/\"passwd-\$last\""
recorder addgroup "for last; do :; done; : >'$state'/\"group-\$last\""
recorder systemd-sysusers 'exit 0'
recorder systemctl 'exit 0'
recorder chmod 'exit 0'
recorder dpkg-statoverride "case \$1 in
  --list) [ -e '$state/override' ] ;;
  --update) : >'$state/override' ;;
esac"

# run CASE: the postinst's configure with the state as it is; the calls in $work/calls.
run() {
  rm -f "$work/calls"
  touch "$work/calls"
  mkdir -p "$work/root"
  # Nothing but the recorders on PATH: no real account or file tool is reachable.
  if ! env -i PATH="$work/bin" DPKG_ROOT="$work/root" /bin/sh "$control/postinst" configure \
    >"$work/out" 2>&1; then
    fail "$1: postinst failed: $(cat "$work/out")"
  fi
}
# line_of PATTERN: the number of the first recorded call matching it, or 0.
line_of() { grep -n -m1 -E "$1" "$work/calls" | cut -d: -f1 || echo 0; }

# ---- A first install: accounts made, group and mode set, then the capability ----
mkdir -p "$state"
run "first install"
granted=$(grep '^setcap ' "$work/calls" || true)
if [ "$granted" = "setcap cap_sys_time+ep $work/root$helper" ]; then
  pass "the helper alone is given cap_sys_time+ep"
else
  fail "setcap calls: ${granted:-none}"
fi
override=$(line_of "^dpkg-statoverride --update --add root horalink-clock 0750 $helper\$")
cap=$(line_of '^setcap ')
if [ "$override" -gt 0 ] && [ "$override" -lt "$cap" ]; then
  pass "root:horalink-clock 0750 through dpkg-statoverride, before the capability"
else
  fail "no override before the capability (lines $override, $cap): $(cat "$work/calls")"
fi
group=$(line_of '^addgroup .*--system.* horalink-clock$')
[ "$group" -gt 0 ] && [ "$group" -lt "$override" ] && pass "the system group horalink-clock made first" ||
  fail "the group was not made before the override: $(cat "$work/calls")"
[ "$(line_of '^addgroup .* horalink$')" = 0 ] || fail "the clock's group is the feed user's"
grep -q '^adduser .*--system.* horalink$' "$work/calls" && pass "the feed's user made" ||
  fail "the feed's user was not made"
grep -q 'adduser NAME horalink-clock' "$work/out" && pass "it says how to add a user" ||
  fail "no word of adduser NAME horalink-clock: $(cat "$work/out")"

# ---- An upgrade with the administrator's own override: kept ----
run "upgrade"
if grep -q '^dpkg-statoverride --update' "$work/calls"; then
  fail "an existing override was replaced: $(cat "$work/calls")"
else
  pass "an existing override is kept"
fi
[ "$(grep -c '^setcap ' "$work/calls")" = 1 ] && pass "the capability given again after an upgrade" ||
  fail "setcap calls on upgrade: $(grep '^setcap ' "$work/calls" || true)"
[ "$(line_of '^(addgroup|adduser) ')" = 0 ] || fail "accounts made again: $(cat "$work/calls")"

# ---- No way to make the group: root alone, and no lasting override ----
rm -rf "$state"
mkdir -p "$state"
recorder adduser 'exit 1'
recorder addgroup 'exit 1'
run "no group"
grep -q '^dpkg-statoverride --update' "$work/calls" && fail "an override without the group" ||
  pass "without the group, no override"
[ "$(line_of "^chmod 0700 $work/root$helper\$")" -gt 0 ] && [ "$(line_of "^chmod 0700")" -lt "$(line_of '^setcap ')" ] &&
  pass "without the group, mode 0700 before the capability" || fail "no chmod 0700 first: $(cat "$work/calls")"

if [ "$failures" -eq 0 ]; then
  echo "postinst check passed"
else
  exit 1
fi
