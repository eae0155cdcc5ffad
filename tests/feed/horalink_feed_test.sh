#!/usr/bin/env bash
# horalink-sync --feed into Debian's chronyd: clocksim's clock runs 1.5 s
# ahead of this computer's, with a prompt echo and a reply that wanders by a
# few milliseconds, as a real one does. chronyc must show the reference clock
# reachable with that offset (to within 50 ms); SIGTERM must end the feed with
# status 0, and the clock must never have been set (the test runs without the
# right to set it, and horalink-sync is told nothing that would).
# chronyd starts only through chrony_start (chrony_session.sh): always with
# -x, so it never touches the clock, and without CAP_SYS_TIME.
# Usage: horalink_feed_test.sh BIN_DIR CHRONY_ROOT sock|shm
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
cleanup() {
  if [ -n "$feeder" ]; then kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; fi
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  chrony_stop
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

"$bin/clocksim" --quiet --link "$work/gpsclock" --offset 1500 --echo-delay 1 --reply-delay 5 \
  --jitter 2 >"$work/clocksim.log" 2>&1 &
sim=$!
wait_for 10 test -e "$work/gpsclock" || fail "clocksim did not start"
: >"$work/horalink.INI"  # every setting at its default

case $kind in
  sock)
    target=$work/feed.sock
    chrony_start "$work" "SOCK $target" || fail "chronyd did not start"
    spec=sock:$target
    ;;
  shm)
    unit=$(chrony_free_shm_unit) || fail "no shared memory unit to use"
    chrony_start "$work" "SHM $unit" || fail "chronyd did not start"
    spec=shm:$unit
    ;;
  *)
    echo "usage: horalink_feed_test.sh BIN_DIR CHRONY_ROOT sock|shm" >&2
    exit 2
    ;;
esac

(cd "$work" && exec "$bin/horalink-sync" --profile "$work/horalink.INI" --feed "$spec" --every 1 \
  "$work/gpsclock") >"$work/feed.out" 2>"$work/feed.err" &
feeder=$!
chrony_wait_offset 1500 50 60 || fail "chronyd did not get readings 1.5 s ahead"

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
[ ! -e "$work/commport_err.txt" ] || fail "the port failed: $(cat "$work/commport_err.txt")"
[ ! -s "$work/horalink.INI" ] || fail "the profile was written"
cat "$work/feed.out"
echo "PASS: horalink-sync fed chronyd through $kind"
