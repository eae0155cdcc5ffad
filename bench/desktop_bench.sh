#!/usr/bin/env bash
# The desktop program's own costs, on an X server of ours (Xvfb with trayer):
# start-up to the dialog shown (median of several starts), then peak memory and
# CPU time over a minute shown and idle with its one-second clock timer running.
# Each figure is printed beside its target.
#
#   bench/desktop_bench.sh [BIN_DIR] [SECONDS]     (defaults: build/bin, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/bin}" && pwd)
idle_seconds=${2:-60}
starts=7
work=$(mktemp -d)
source "$here/../tests/e2e/x_session.sh"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  x_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
x_session_start "$work"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
launch() {
  (cd "$work" && XDG_CONFIG_HOME="$work" exec setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
    "$bin/horalink" 2>/dev/null) &
  app_pid=$!
}
shown() { xdotool search --onlyvisible --name '^Veltrane GPS Clock$' >/dev/null 2>&1; }
# The program's process (setpriv execs it, so the pid stays).
stop() { kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""; }
# CPU time of all the program's threads in nanoseconds (finer than clock ticks).
cpu_ns() { cat /proc/"$app_pid"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }

times=()
for _ in $(seq $starts); do
  t0=$(now_ms)
  launch
  until shown; do :; done
  times+=($(( $(now_ms) - t0 )))
  stop
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (starts + 1) / 2 ))p")

launch
until shown; do :; done
sleep 2  # past the first paint and the first tick
c0=$(cpu_ns)
t0=$(now_ms)
sleep "$idle_seconds"
c1=$(cpu_ns)
t1=$(now_ms)
rss_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")
stop

cpu_percent=$(awk -v ns=$((c1 - c0)) -v ms=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * (ns / 1e6) / ms }')
printf 'start-up to the dialog shown: median %d ms of %d (all: %s)   target <= 300 ms\n' \
  "$median" "$starts" "${times[*]}"
printf 'peak resident memory:         %.1f MB                        target <= 45 MB\n' \
  "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')"
printf 'CPU, shown and idle %d s:     %s %% of one core                target <= 0.1 %%\n' \
  "$idle_seconds" "$cpu_percent"
