#!/usr/bin/env bash
# horalink under Wayland (Qt's wayland platform, on sway's headless back end)
# with a StatusNotifierItem host on a private session bus (which registers
# after the program has started), driven over D-Bus as
# a host drives it where no input can be injected: the item and its exported
# Clock menu, a click (Activate), and each menu item chosen (Event "clicked"):
# Configure shows the window, Start runs against the simulated clock and
# turns the icon green, Stop turns it red, Exit ends the program with the
# profile written. sway has no minimise: hiding to the tray is tested on XFCE.
# Usage: wayland_tray_test.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x_session.sh"  # sim_start, wait_for
pids=()
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  x_session_stop
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- program's output:" >&2; cat "$work/app.err" >&2 || true
  echo "--- sway's output:" >&2; tail -n 20 "$work/sway.log" >&2 || true
  exit 1
}
passed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }

# sway will not run as root: there the compositor runs as nobody, in a runtime
# folder of its own; the program reaches its socket by path.
compositor_run=$work/sway-run
mkdir -m 700 "$compositor_run"
as_compositor=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$compositor_run"
  chmod 755 "$work"
  as_compositor=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
printf 'xwayland disable\noutput HEADLESS-1 resolution 1024x600\n' >"$work/sway.conf"
XDG_RUNTIME_DIR=$compositor_run HOME=$compositor_run WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_compositor[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=($!)
wait_for 20 compgen -G "$compositor_run/sway-ipc.*.sock" >/dev/null || fail "sway did not start"
export SWAYSOCK=$(compgen -G "$compositor_run/sway-ipc.*.sock")
wait_for 10 test -S "$compositor_run/wayland-1" || fail "sway made no wayland-1 socket"
export WAYLAND_DISPLAY=$compositor_run/wayland-1 QT_QPA_PLATFORM=wayland
unset DISPLAY

export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME"
dbus-daemon --session --nofork --nopidfile --print-address=6 6>"$work/bus" >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/bus" || fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
# The watcher has no host when the program starts (as KDE's, in kded, while
# plasmashell is down): Qt would settle on no tray at all; the program's icon
# waits, and comes when a host registers.
"$bin/sni_probe" watcher --hosts &
pids+=($!)
watcher_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
    grep -q 'boolean true'
}
wait_for 10 watcher_up || fail "the stand-in watcher did not start"

sim_start "$bin" "$work/gps" "$work/sim.out"
profile=$XDG_CONFIG_HOME/horalink.INI
printf '[Ports]\nCOM1=%s\n' "$work/gps" >"$profile"
(cd "$work" && HORALINK_DRY_RUN=1 \
    LSAN_OPTIONS="suppressions=$here/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" exec setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
    "$bin/horalink" >"$work/app.out" 2>"$work/app.err") &
app_pid=$!

shown() { swaymsg -t get_tree | grep -q '"name": "Veltrane GPS Clock"'; }
item_registered() { "$bin/sni_probe" item >/dev/null 2>&1; }
icon_is() { "$bin/sni_probe" props "$item" | grep -qx "IconPixmap=$1"; }
ended() { ! kill -0 "$app_pid" 2>/dev/null; }

wait_for 20 shown || fail "the main window did not appear on sway"
"$bin/sni_probe" host &
pids+=($!)
wait_for 20 item_registered || fail "no item registered when a host came"
item=$("$bin/sni_probe" item)
pass "the program shows its window on Wayland, and registers its item when a host comes"

"$bin/sni_probe" props "$item" >"$work/props" || fail "no properties"
for expected in Id=horalink "Title=Veltrane GPS Clock" "ToolTip=Veltrane GPS Clock" Status=Active \
    ItemIsMenu=false Menu=/MenuBar IconPixmap=red; do
  grep -qx "$expected" "$work/props" || fail "property $expected missing: $(cat "$work/props")"
done
pass "the item's properties: its id, title, tooltip, status, exported menu and the stopped icon"

"$bin/sni_probe" layout "$item" | cut -f2 >"$work/layout" || fail "no layout"
printf '%s\n' _Configure - _Start S_top - _History... 'Set to the _Millisecond' 'Calibrate _Receiver...' - E_xit | diff -u - "$work/layout" ||
  fail "the exported menu is not the Clock menu"
pass "the exported menu: the Clock menu's items, order, separators and mnemonics"

"$bin/sni_probe" activate "$item" || fail "Activate failed"
"$bin/sni_probe" click "$item" _Configure || fail "Configure could not be chosen"
shown || fail "the window went away on Activate or Configure"
"$bin/sni_probe" click "$item" _Start || fail "Start could not be chosen"
wait_for 20 grep -q '^dry run: would set the clock to ' "$work/app.err" || fail "Start made no run"
wait_for 10 icon_is green || fail "the icon did not turn green"
"$bin/sni_probe" click "$item" S_top || fail "Stop could not be chosen"
wait_for 10 icon_is red || fail "Stop did not turn the icon red"
pass "Activate, Configure, Start and Stop through the host's calls"

"$bin/sni_probe" click "$item" E_xit || fail "Exit could not be chosen"
wait_for 20 ended || fail "Exit did not end the program"
wait "$app_pid" || fail "the program failed: $(cat "$work/app.err")"
app_pid=""
grep -q '^CommPort=COM1' "$profile" || fail "Exit did not store the port: $(cat "$profile")"
grep -q '^Frequency=60' "$profile" || fail "Exit did not store the frequency: $(cat "$profile")"
pass "Exit through the host ends the program with the profile written"
echo "$passed passed, 0 failed"
