#!/usr/bin/env bash
# The harness the end-to-end tests read gpsd through, against the real
# daemon: gpsd on a pseudo-terminal that clocksim --nmea feeds (whole lines,
# each burst at the start of its second, 250 ms ahead of this computer's
# clock) answers a watcher with VERSION, its one device, TPVs with a 3D fix
# and TOFFs whose stamp (the system clock when the time sentence was
# complete) lies just after the simulated second's start; it holds no right
# to set the clock, and the shared memory segments it makes stay in its own
# IPC namespace; and the harness ends it. (What gpsd then does when its
# receiver goes is its own affair, and varies with the machine's load: a
# reader of it must end on its own limit, which gpsd_sync_test.sh shows.)
# Usage: gpsd_harness_test.sh BIN_DIR GPSD_ROOT
set -euo pipefail
bin=$(cd "$1" && pwd)
export GPSD_ROOT=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gpsd_session.sh"
work=$(mktemp -d)
chmod 700 "$work"
sim=""
cleanup() {
  gpsd_stop
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  gpsd_log >&2
  echo "--- what gpsd sent:" >&2
  cut -c1-300 "$work/lines" >&2 2>/dev/null || true
  exit 1
}

"$bin/clocksim" --nmea --quiet --unpaced --burst-delay 0 --offset 250 --link "$work/gps" >"$work/clocksim.log" 2>&1 &
sim=$!
wait_for 10 test -e "$work/gps" || fail "clocksim did not start"
device=$work/gps
gpsd_start "$work" "$work/gps" || fail "gpsd did not start"
gpsd_wait_fix 20 || fail "no fix with a TOFF from gpsd within 20 s"
gpsd_lines 20 5 >"$work/lines"

# Its greeting, then its device with the simulated receiver on it.
head -n1 "$work/lines" | grep -q '^{"class":"VERSION","release":"3\.' || fail "no VERSION first"
grep -q '^{"class":"DEVICES","devices":\[{"class":"DEVICE","path":"'"$device"'"' "$work/lines" ||
  fail "DEVICES does not list $device"
grep -q '^{"class":"TPV","device":"'"$device"'","mode":3,"time":"20[0-9-]*T[0-9:.]*Z"' "$work/lines" ||
  fail "no TPV with a 3D fix and a time"

# Each TOFF: GPS time real_sec.real_nsec, stamped clock_sec.clock_nsec. The
# simulated second starts 250 ms before its GPS time on this computer's clock,
# and a whole burst is complete well under 20 ms later (0.6 ms measured).
late=$(awk '/^\{"class":"TOFF"/ {
         line = $0; gsub(/[{}" ]/, "", line); n = split(line, f, ",")
         for (i = 1; i <= n; i++) { split(f[i], kv, ":"); v[kv[1]] = kv[2] }
         ms = (v["clock_sec"] - v["real_sec"]) * 1000 + (v["clock_nsec"] - v["real_nsec"]) / 1e6 + 250
         printf "%.3f\n", ms
       }' "$work/lines")
[ "$(wc -l <<<"$late")" = 5 ] || fail "not 5 TOFFs within 20 s"
while read -r ms; do
  awk -v ms="$ms" 'BEGIN { exit !(ms >= 0 && ms < 20) }' ||
    fail "a TOFF stamped $ms ms after its second's start (expected 0 to 20)"
done <<<"$late"

# No right to set the clock (bit 25 of the bounding set), and its own IPC namespace.
bounding=$(awk '$1 == "CapBnd:" { print $2 }' "/proc/$gpsd_pid/status")
(((0x$bounding >> 25) & 1)) && fail "gpsd may set the clock (CapBnd $bounding)"
[ "$(readlink "/proc/$gpsd_pid/ns/ipc")" != "$(readlink /proc/self/ns/ipc)" ] || fail "gpsd shares this IPC namespace"
# Its segments (NTP units 0 to 7, "GPSD" for its export) exist there alone.
made=$(ipcs -m -p | awk -v pid="$gpsd_pid" '$3 == pid { print $1 }')
[ -z "$made" ] || fail "gpsd made segments in this IPC namespace: $made"

gpsd_stop
_gpsd_gone || fail "gpsd still runs after gpsd_stop"
echo "TOFF stamps after the second's start (ms): $(tr '\n' ' ' <<<"$late")"
echo "PASS: gpsd on the simulated receiver, read through the harness"
