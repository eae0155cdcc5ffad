#!/usr/bin/env bash
# Records what the real gpsd sends a watcher about clocksim's receiver, for
# the gpsd tests' stand-in daemon to serve: SECONDS of it, then the receiver
# goes and TAIL seconds more (6 unless TAIL is set) show what gpsd says then. Each line is gpsd's
# own; only SKY messages after the first few are left out (large, and of no
# use for time). Not a test: run by hand.
# Usage: record_fixture.sh BIN_DIR GPSD_ROOT OUT SECONDS [CLOCKSIM OPTION...]
set -euo pipefail
bin=$(cd "$1" && pwd)
export GPSD_ROOT=$2
out=$3
seconds=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gpsd_session.sh"
work=$(mktemp -d)
sim=""
cleanup() {
  gpsd_stop
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$bin/clocksim" --nmea --quiet --link "$work/gps" "$@" >"$work/clocksim.log" 2>&1 &
sim=$!
wait_for 10 test -e "$work/gps"
gpsd_start "$work" "$work/gps"
gpsd_lines $((seconds + ${TAIL:-6})) >"$work/lines" &
watcher=$!
sleep "$seconds"  # the recording's length, not a wait for something
rm -f "$work/gps"
kill "$sim"
wait "$sim" 2>/dev/null || true
sim=""
wait "$watcher" || true
awk '/"class":"SKY"/ && ++sky > 3 { next } { print }' "$work/lines" >"$out"
echo "recorded $(wc -l <"$out") lines into $out"
