# An X server of our own with a notification area, for the desktop program's
# end-to-end check and its screenshots. Source it, then call x_session_start
# WORKDIR; x_session_stop ends what it started. Needs Xvfb, trayer, xdotool.

source "$(dirname "${BASH_SOURCE[0]}")/../wait_for.sh"

x_session_pids=()

x_session_start() {
  local work=$1
  # The server picks a free display number and tells it on a descriptor.
  Xvfb -displayfd 5 -screen 0 1024x600x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
  x_session_pids+=($!)
  wait_for 10 test -s "$work/display" || { echo "x-session: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
  x_session_pids+=($!)
  timeout 10 xdotool search --sync --class trayer >/dev/null || {
    echo "x-session: trayer did not start" >&2
    return 1
  }
}

x_session_stop() {
  local pid
  for pid in "${x_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${x_session_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  x_session_pids=()
}

# The simulated clock from BIN_DIR, linked at LINK, its output in LOG:
# sim_start BIN_DIR LINK LOG [CLOCKSIM OPTIONS]
sim_start() {
  local bin=$1 link=$2 log=$3
  shift 3
  "$bin/clocksim" --quiet --link "$link" "$@" >"$log" 2>&1 &
  x_session_pids+=($!)
  wait_for 10 test -e "$link" || { echo "x-session: clocksim did not start" >&2; return 1; }
}
