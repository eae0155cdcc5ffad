#!/usr/bin/env bash
# End to end on a real X server: the profile names the clock by a device path
# rather than COM1 to COM4, as most Linux users' clocks are named. The program
# starts with that path in the port box, Start synchronises through it (the
# dry-run switch, and no right to set the clock), and Exit, which stores what
# the box holds, stores the same path again.
# Usage: stored_port_test.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x_session.sh"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  x_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
fail() { echo "FAIL: $*" >&2; echo "--- program's output:" >&2; cat "$work/app.err" >&2 || true; exit 1; }

x_session_start "$work"
# A name of the kind udev gives, with a space in it: the path is used exactly as typed.
device="$work/usb-Veltrane GPS-if00-port0"
sim_start "$bin" "$device" "$work/sim.out"
printf '[Communication]\nCommPort=%s\n' "$device" >"$work/horalink.INI"

cd "$work"
XDG_CONFIG_HOME="$work" HORALINK_DRY_RUN=1 "$bin/horalink" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!

dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Veltrane GPS Clock$' | head -n1) ||
  fail "the main window did not appear"
xdotool windowfocus --sync "$dialog"
xdotool key alt+s
wait_for 20 grep -q '^dry run: would set the clock to ' "$work/app.err" || fail "Start made no run through $device"
grep '^dry run' "$work/app.err"

# Exit stores the box's text: the path, shown since the start and never typed.
xdotool key alt+x
wait_for 20 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "Exit did not end the program"
wait "$app_pid" || true
app_pid=""
grep -qxF "CommPort=$device" "$work/horalink.INI" || fail "the box did not hold the path: $(cat "$work/horalink.INI")"
echo "1 passed, 0 failed"
