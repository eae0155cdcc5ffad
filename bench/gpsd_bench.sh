#!/usr/bin/env bash
# The reading's error through the real gpsd beside the same receiver read
# directly from its port, in one run: two simulated receivers on one
# simulated clock (two clocksim --nmea with the same offset, both paced at
# 38,400 bps with a 70 ms delay varying by up to 2 ms, or whole lines at the
# second's start), one read by horalink-sync from its pseudo-terminal, the
# other by the real gpsd (Debian's, unpacked by tests/gpsd_real/unpack_gpsd.sh)
# and read by horalink-sync as gpsd://127.0.0.1:PORT. Both feed readings for
# the same SECONDS, at the same time; each reading's error against the
# simulated truth (the offset clocksim was given) is reported as median, mean,
# largest and RMS, with the bounds printed beside them and the readings
# outside their own bound counted. Paced, each source's delay is first
# calibrated with horalink-sync --calibrate against this computer's clock (the
# simulated clock then on time), as a user would.
# Also reported: how late gpsd's TOFF stamp is after the burst's first byte.
# Nothing is set: the feeds write shared memory in a private IPC namespace,
# and everything runs without the right to set the clock.
#
#   bench/gpsd_bench.sh [BIN_DIR] [GPSD_ROOT] [SECONDS] [paced|whole]
#       (defaults: build/bin, build/gpsd-unpacked, 120, paced)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/bin}" && pwd)
export GPSD_ROOT=${2:-$here/../build/gpsd-unpacked}
seconds=${3:-120}
line=${4:-paced}
offset_ms=1500
source "$here/../tests/gpsd_real/gpsd_session.sh"
if [ ! -x "$GPSD_ROOT/usr/sbin/gpsd" ]; then bash "$here/../tests/gpsd_real/unpack_gpsd.sh" "$GPSD_ROOT"; fi
# gpsd starts in a folder of its own: the path given must hold from there too.
GPSD_ROOT=$(cd "$GPSD_ROOT" && pwd)
work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
  local pid
  gpsd_stop
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
nocap=(setpriv --bounding-set -sys_time --inh-caps -sys_time --)

case $line in
  paced) sim_options=(--jitter 2) ;;
  whole) sim_options=(--unpaced --burst-delay 0) ;;
  *) echo "usage: gpsd_bench.sh [BIN_DIR] [GPSD_ROOT] [SECONDS] [paced|whole]" >&2; exit 2 ;;
esac

# Two receivers at OFFSET ms, gpsd on the second.
start_receivers() {
  local name
  for name in direct gpsd; do
    rm -f "$work/$name.tty"
    "$bin/clocksim" --nmea --quiet --link "$work/$name.tty" --offset "$1" "${sim_options[@]}" >/dev/null 2>&1 &
    pids+=($!)
  done
  wait_for 10 test -e "$work/direct.tty" -a -e "$work/gpsd.tty"
  gpsd_start "$work" "$work/gpsd.tty"
  gpsd_wait_fix 20
}
stop_receivers() {
  local pid
  gpsd_stop
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
}
sync_as() {  # NAME ARGS...: horalink-sync with NAME's profile and history
  local name=$1
  shift
  (cd "$work" && exec env XDG_STATE_HOME="$work/$name.state" "${nocap[@]}" \
    "$bin/horalink-sync" "$@" --profile "$work/$name.ini")
}

if [ "$line" = paced ]; then
  printf '[Clock]\n' >"$work/direct.ini"
  printf '[Clock]\n' >"$work/gpsd.ini"
  start_receivers 0
  echo "Calibrating both sources against this computer's clock (about 21 s)..."
  sync_as direct --calibrate "$work/direct.tty" >"$work/direct.cal" 2>&1 &
  cal_direct=$!
  sync_as gpsd --calibrate "gpsd://127.0.0.1:$gpsd_port" >"$work/gpsd.cal" 2>&1 &
  cal_gpsd=$!
  gpsd_lines 20 >"$work/toff.lines"
  toff_offset=0
  wait "$cal_direct" || { cat "$work/direct.cal"; exit 1; }
  wait "$cal_gpsd" || { cat "$work/gpsd.cal"; exit 1; }
  sed -n 's/^\(.*delay.*spread.*\)/  direct: \1/p' "$work/direct.cal"
  sed -n 's/^\(.*delay.*spread.*\)/  gpsd:   \1/p' "$work/gpsd.cal"
  stop_receivers
else
  printf '[Clock]\nNmeaDelay=0\nGpsdDelay=0\n' >"$work/direct.ini"
  cp "$work/direct.ini" "$work/gpsd.ini"
fi

start_receivers "$offset_ms"
if [ ! -s "$work/toff.lines" ]; then
  gpsd_lines 20 >"$work/toff.lines"
  toff_offset=$offset_ms
fi
echo "Feeding from both for $seconds s, side by side..."
# Each feed writes its own segment in an IPC namespace of its own.
feeders=()
feed() {  # NAME SOURCE
  (cd "$work" && exec env XDG_STATE_HOME="$work/$1.state" "${nocap[@]}" unshare --ipc -- \
    "$bin/horalink-sync" --feed shm:0 --every 1 --profile "$work/$1.ini" "$2") >"$work/$1.feed" 2>&1 &
  feeders+=($!)
  pids+=($!)
}
feed direct "$work/direct.tty"
feed gpsd "gpsd://127.0.0.1:$gpsd_port"
sleep "$seconds"  # the length of the run, not a wait for something
# The feeds end first, so that no reading meets a receiver going away.
for pid in "${feeders[@]}"; do kill -TERM "$pid"; done
for pid in "${feeders[@]}"; do wait "$pid" || true; done
stop_receivers

# How late each TOFF stamp is after its burst's first byte, for a simulated
# clock OFF ms ahead with the first byte FIRST ms after the second's start.
toff_late() {
  awk -v off="$1" -v first="$2" '/^\{"class":"TOFF"/ {
      line = $0; gsub(/[{}" ]/, "", line); n = split(line, f, ",")
      for (i = 1; i <= n; i++) { split(f[i], kv, ":"); v[kv[1]] = kv[2] }
      printf "%.3f\n", (v["clock_sec"] - v["real_sec"]) * 1000 + (v["clock_nsec"] - v["real_nsec"]) / 1e6 + off - first
    }' "$work/toff.lines" | sort -n |
    awk '{ a[NR] = $1 } END { if (NR) printf "median %.1f ms (%.1f to %.1f, %d seconds)", a[int((NR + 1) / 2)], a[1], a[NR], NR }'
}
first_byte_ms=70
[ "$line" = whole ] && first_byte_ms=0
toff=$(toff_late "$toff_offset" "$first_byte_ms")

echo
echo "Simulated receivers $offset_ms ms ahead, $line lines; error = reading - truth"
printf '%-8s %8s %9s %9s %9s %9s %11s %13s\n' source readings median_ms mean_ms max_ms rms_ms bound_median outside_bound
for name in direct gpsd; do
  "$bin/horalink-sync" --history --csv --history-file "$work/$name.state/horalink/history.sqlite" |
    awk -F, -v truth="$offset_ms" -v name="$name" '
      $3 == "feed" && $6 == "fed" { e = $7 - truth; err[++n] = e; sum += e; sq += e * e
                                    a = e < 0 ? -e : e; if (a > worst) worst = a; bound[n] = $8; if (a > $8) outside++ }
      END {
        if (n == 0) { printf "%-8s %8d   (no reading)\n", name, 0; exit }
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) {
          if (err[j] < err[i]) { t = err[i]; err[i] = err[j]; err[j] = t }
          if (bound[j] < bound[i]) { t = bound[i]; bound[i] = bound[j]; bound[j] = t }
        }
        m = (n % 2) ? err[(n + 1) / 2] : (err[n / 2] + err[n / 2 + 1]) / 2
        b = (n % 2) ? bound[(n + 1) / 2] : (bound[n / 2] + bound[n / 2 + 1]) / 2
        printf "%-8s %8d %+9.3f %+9.3f %9.3f %9.3f %11.3f %13d\n", name, n, m, sum / n, worst, sqrt(sq / n), b, outside
      }'
  fails=$(grep -c 'no reading' "$work/$name.feed" || true)
  [ "$fails" = 0 ] || echo "  $name: $fails seconds gave no reading: $(grep -m1 'no reading' "$work/$name.feed")"
done
echo "gpsd's TOFF stamp after the burst's first byte: ${toff:-no TOFF seen}"
