#!/usr/bin/env bash
# horalink-sync --feed from the real gpsd into Debian's chronyd, as from a
# port: clocksim's receiver runs 1.5 s ahead of this computer's clock, whole
# lines at each second's start, read through gpsd as gpsd://127.0.0.1:PORT
# with [Clock] GpsdDelay=0. chronyc must show the reference clock reachable
# with that offset (to within 10 ms); SIGTERM ends the feed with status 0;
# the clock is never set (chronyd runs with -x, everything without the
# right to set it) and the profile is not written.
# With SOURCE=port in the environment the feed reads the pseudo-terminal
# itself, without gpsd.
# Usage: gpsd_feed_test.sh BIN_DIR GPSD_ROOT CHRONY_ROOT
set -euo pipefail
bin=$(cd "$1" && pwd)
export GPSD_ROOT=$2
export CHRONY_ROOT=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gpsd_session.sh"
source "$here/../feed/chrony_session.sh"
work=$(mktemp -d)
chmod 700 "$work"
feeder=""
sim=""
cleanup() {
  if [ -n "$feeder" ]; then kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; fi
  chrony_stop
  gpsd_stop
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  chrony_log >&2
  gpsd_log >&2
  echo "--- horalink-sync's output:" >&2
  cat "$work/feed.out" "$work/feed.err" >&2 2>/dev/null || true
  exit 1
}

"$bin/clocksim" --nmea --quiet --unpaced --burst-delay 0 --offset 1500 --link "$work/gps" >"$work/clocksim.log" 2>&1 &
sim=$!
wait_for 10 test -e "$work/gps" || fail "clocksim did not start"
if [ "${SOURCE:-gpsd}" = port ]; then
  source=$work/gps
else
  gpsd_start "$work" "$work/gps" || fail "gpsd did not start"
  gpsd_wait_fix 20 || fail "gpsd has no fix with a TOFF within 20 s"
  source=gpsd://127.0.0.1:$gpsd_port
fi
printf '[Clock]\nGpsdDelay=0\nNmeaDelay=0\n' >"$work/horalink.INI"
cp "$work/horalink.INI" "$work/profile.before"

target=$work/feed.sock
chrony_start "$work" "SOCK $target" || fail "chronyd did not start"
(cd "$work" && exec env XDG_STATE_HOME="$work/state" setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
  "$bin/horalink-sync" --feed "sock:$target" --profile "$work/horalink.INI" --every 1 "$source") \
  >"$work/feed.out" 2>"$work/feed.err" &
feeder=$!

chrony_wait_offset 1500 10 60 || fail "chronyd did not get readings 1.5 s ahead"
kill -TERM "$feeder"
status=0
wait "$feeder" || status=$?
feeder=""
[ "$status" = 0 ] || fail "horalink-sync ended with status $status after SIGTERM"
grep -Eq '^Clock time [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} UTC, offset \+1\.(49[5-9]|50[0-5])[0-9]* s \(within 0\.0[0-9]{2} s\), sent to ' \
  "$work/feed.out" || fail "no reading of +1.500 s (within 5 ms) reported"
# A second may now and then give no reading rather than a doubtful one; more
# than one such, or anything else on standard error, is a failure.
if grep -qv '^horalink-sync: no reading: ' "$work/feed.err" ||
  [ "$(grep -c '^horalink-sync: no reading: ' "$work/feed.err")" -gt 1 ]; then
  fail "horalink-sync reported failures"
fi
cmp -s "$work/horalink.INI" "$work/profile.before" || fail "the profile was written"
cat "$work/feed.out"
echo "PASS: horalink-sync fed chronyd from ${SOURCE:-gpsd}"
