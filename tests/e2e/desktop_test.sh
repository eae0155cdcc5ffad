#!/usr/bin/env bash
# End to end on a real X server: horalink starts with its window and its tray
# icon, synchronises against the simulated clock when Start is pressed (with
# the dry-run switch, and without the right to set the clock), and ends on
# Escape with the serial port's own settings written.
# Usage: desktop_test.sh BIN_DIR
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
sim_start "$bin" "$work/gps" "$work/sim.out"
printf '[Ports]\nCOM1=%s\n' "$work/gps" >"$work/horalink.INI"

cd "$work"
XDG_CONFIG_HOME="$work" HORALINK_DRY_RUN=1 "$bin/horalink" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!

dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Veltrane GPS Clock$' | head -n1) ||
  fail "the main window did not appear"
echo "main window $dialog"

# The tray icon: the program's other window, embedded in trayer.
trayer_window=$(xdotool search --class trayer | head -n1)
in_tray() {
  local w parent
  for w in $(xdotool search --class horalink); do
    [ "$w" = "$dialog" ] && continue
    parent=$(xwininfo -id "$w" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    # Windows that one X client made share the high bits of their numbers.
    [ -n "$parent" ] && (( (parent & ~0x1FFFFF) == (trayer_window & ~0x1FFFFF) )) && return 0
  done
  return 1
}
wait_for 20 in_tray || fail "no tray icon in the notification area"
echo "tray icon embedded in trayer"

# No window manager gives the focus here: the test does, then types as a user.
xdotool windowfocus --sync "$dialog"
# Start (its mnemonic), then the run's dry-run line on standard error.
xdotool key alt+s
wait_for 20 grep -q '^dry run: would set the clock to ' "$work/app.err" || fail "Start made no run"
grep '^dry run' "$work/app.err"

xdotool key Escape
wait_for 20 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "Escape did not end the program"
wait "$app_pid" || true
app_pid=""

grep -q '^Verbose=0' "$work/horalink.INI" || fail "the port's settings were not written: $(cat "$work/horalink.INI")"
if grep -q '^Frequency=' "$work/horalink.INI"; then fail "Escape stored the frequency"; fi
echo "1 passed, 0 failed"
