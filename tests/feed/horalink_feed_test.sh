#!/usr/bin/env bash
# horalink-sync --feed into Debian's chronyd: clocksim's clock runs 1.5 s
# ahead of this computer's, with a prompt echo and a reply that wanders by a
# few milliseconds, as a real one does. chronyc must show the reference clock
# reachable with that offset (to within 50 ms); SIGTERM must end the feed with
# status 0, and the clock must never have been set (the test runs without the
# right to set it, and horalink-sync is told nothing that would). While it
# feeds, horalink-sync holds no capability in any set, and no_new_privs is set.
# With "unit", it runs within the limits of horalink-feed@.service, emulated:
# as nobody with the serial ports' group, an empty bounding set and no new
# privileges, in a working folder of its own; it starts before chronyd, as
# the unit does, so that the segment it feeds is its own.
# chronyd starts only through chrony_start (chrony_session.sh): always with
# -x, so it never touches the clock, and without CAP_SYS_TIME.
# Usage: horalink_feed_test.sh BIN_DIR CHRONY_ROOT sock|shm|unit
set -euo pipefail
bin=$(cd "$1" && pwd)
export CHRONY_ROOT=$2
kind=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/chrony_session.sh"
work=$(mktemp -d)
chmod 700 "$work"
feeder=""
sim=""
feeder_segment=""
cleanup() {
  if [ -n "$feeder" ]; then kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; fi
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  chrony_stop
  # The feed's segment outlives it, for the daemon; here nothing comes after.
  if [ -n "$feeder_segment" ]; then ipcrm -M "$feeder_segment" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  chrony_log >&2
  echo "--- horalink-sync's output:" >&2
  cat "$work/feed.out" "$work/feed.err" >&2 2>/dev/null || true
  exit 1
}

# The id of the segment under key $feeder_segment, when there is one.
feeder_segment_id() { ipcs -m | awk -v key="$feeder_segment" '$1 == key { print $2 }'; }
segment_made() { [ -n "$(feeder_segment_id)" ]; }

# "CapEff 0 ..." and the like, from a process's status.
status_fields() {
  awk -v want=" $2 " 'index(want, " " substr($1, 1, length($1) - 1) " ") { printf "%s%s %s", sep, substr($1, 1, length($1) - 1), $2; sep = " " }' \
    "/proc/$1/status"
}

"$bin/clocksim" --quiet --link "$work/gpsclock" --offset 1500 --echo-delay 1 --reply-delay 5 \
  --jitter 2 >"$work/clocksim.log" 2>&1 &
sim=$!
wait_for 10 test -e "$work/gpsclock" || fail "clocksim did not start"
: >"$work/horalink.INI"  # every setting at its default

feed_args=(--profile "$work/horalink.INI" --every 1 "$work/gpsclock")
case $kind in
  sock)
    target=$work/feed.sock
    chrony_start "$work" "SOCK $target" || fail "chronyd did not start"
    (cd "$work" && exec "$bin/horalink-sync" --feed "sock:$target" "${feed_args[@]}") \
      >"$work/feed.out" 2>"$work/feed.err" &
    feeder=$!
    ;;
  shm)
    unit=$(chrony_free_shm_unit) || fail "no shared memory unit to use"
    chrony_start "$work" "SHM $unit" || fail "chronyd did not start"
    (cd "$work" && exec "$bin/horalink-sync" --feed "shm:$unit" "${feed_args[@]}") \
      >"$work/feed.out" 2>"$work/feed.err" &
    feeder=$!
    ;;
  unit)
    # What the unit grants: the port through the serial ports' group (here
    # the pseudo-terminal's group and mode as a serial port's), reading the
    # profile, and a working folder of its own (StateDirectory=, UMask=0077).
    dialout=$(getent group dialout | cut -d: -f3)
    [ -n "$dialout" ] || fail "no dialout group"
    port=$(readlink -f "$work/gpsclock")
    chgrp "$dialout" "$port" && chmod 0660 "$port" || fail "cannot give $port to the serial ports' group"
    chmod 0711 "$work"
    chmod 0644 "$work/horalink.INI"
    install -d -o 65534 -g 65534 -m 0700 "$work/state"
    # A copy the feed's user can reach: the build tree may lie in a folder
    # that only root may enter.
    install -m 0755 "$bin/horalink-sync" "$work/horalink-sync"
    unit=$(chrony_free_shm_unit) || fail "no shared memory unit to use"
    feeder_segment=$(printf '0x%08x' $((0x4e545030 + unit)))
    # setpriv execs while it still holds root's rights; the shell it starts
    # holds none, so the program's own exec meets the kernel's checks.
    # The unit's StateDirectory= names its folder in STATE_DIRECTORY, where
    # the run history goes.
    (cd "$work/state" && umask 0077 && export STATE_DIRECTORY="$work/state" &&
      exec setpriv --reuid 65534 --regid 65534 --groups "$dialout" \
        --bounding-set -all --inh-caps -all --no-new-privs -- \
        sh -c 'exec "$0" "$@"' "$work/horalink-sync" --feed "shm:$unit" "${feed_args[@]}") \
      >"$work/feed.out" 2>"$work/feed.err" &
    feeder=$!
    wait_for 20 segment_made || fail "the feed made no segment"
    chrony_start "$work" "SHM $unit" || fail "chronyd did not start"
    ;;
  *)
    echo "usage: horalink_feed_test.sh BIN_DIR CHRONY_ROOT sock|shm|unit" >&2
    exit 2
    ;;
esac

chrony_wait_offset 1500 50 60 || fail "chronyd did not get readings 1.5 s ahead"
caps=$(status_fields "$feeder" "CapInh CapPrm CapEff CapBnd CapAmb")
[ "$caps" = "CapInh 0000000000000000 CapPrm 0000000000000000 CapEff 0000000000000000 CapBnd 0000000000000000 CapAmb 0000000000000000" ] ||
  fail "horalink-sync holds capabilities while it feeds: $caps"
# Given up for good: no exec (a set-user-ID program, the clock helper's file
# capability) brings one back. Outside the unit only the program can have set it.
[ "$(status_fields "$feeder" "NoNewPrivs")" = "NoNewPrivs 1" ] ||
  fail "horalink-sync feeds without no_new_privs: $(status_fields "$feeder" "NoNewPrivs")"
if [ "$kind" = unit ]; then
  limits=$(status_fields "$feeder" "Uid NoNewPrivs")
  [[ "$limits" =~ ^Uid\ 65534\ NoNewPrivs\ 1$ ]] || fail "not within the unit's limits: $limits"
  # perms, creator, owner
  owner=$(ipcs -m -c | awk -v id="$(feeder_segment_id)" '$1 == id { print $2, $3, $5 }')
  [ "$owner" = "600 nobody nobody" ] || fail "the segment is not the feed's alone: $owner"
fi

kill -TERM "$feeder"
status=0
wait "$feeder" || status=$?
feeder=""
[ "$status" = 0 ] || fail "horalink-sync ended with status $status after SIGTERM"
# The first good reading is reported, later ones only after a failure.
grep -Eq '^Clock time [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} UTC, offset \+1\.(4[5-9]|5[0-4])[0-9]* s \(within 0\.0[0-9]{2} s\), sent to ' \
  "$work/feed.out" || fail "no reading of about +1.5 s reported"
# A burst may now and then decline to give a reading rather than give a wrong
# one (the benchmark sees about 1 in 200); anything else on standard error, or
# more than one of those, is a failure.
if grep -qv '^horalink-sync: no reading: ' "$work/feed.err" ||
  [ "$(grep -c '^horalink-sync: no reading: ' "$work/feed.err")" -gt 1 ]; then
  fail "horalink-sync reported failures"
fi
if [ "$kind" = unit ]; then
  fed=$("$bin/horalink-sync" --history --csv --history-file "$work/state/history.sqlite" | grep -c ',feed,.*,fed,') ||
    fail "the feed's readings are not in the unit's history"
  [ "$fed" -ge 1 ] || fail "no fed reading in the unit's history"
fi
[ ! -e "$work/commport_err.txt" ] && [ ! -e "$work/state/commport_err.txt" ] ||
  fail "the port failed: $(cat "$work/commport_err.txt" "$work/state/commport_err.txt" 2>/dev/null)"
[ ! -s "$work/horalink.INI" ] || fail "the profile was written"
cat "$work/feed.out"
echo "PASS: horalink-sync fed chronyd through $kind"
