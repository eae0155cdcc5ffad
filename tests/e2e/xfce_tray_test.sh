#!/usr/bin/env bash
# End to end on a real XFCE desktop, whose Status Tray is a StatusNotifierItem
# host: the window manager's minimise hides horalink's window, a click on the
# tray icon brings it back, the panel's menu (the program's exported Clock
# menu) starts a run that turns the icon green and ends the program with the
# profile written as Exit does; a host's ContextMenu call pops the program's own
# menu; a message box over the hidden window shows and closes; a panel that
# goes away while the window is hidden gives the window back, and takes the
# icon again when it returns. A watcher that outlives its host (KDE's, in
# kded, when plasmashell ends) is played by a stand-in waiting for the name:
# when the panel goes it takes the name over, the item registers with it, the
# window comes back and minimise no longer hides it; a host that registers
# there makes minimise hide again, and its leaving gives the window back. A
# watcher that does not answer holds up neither the start nor minimise. A
# watcher as KDE's (it says a host is registered always and never announces
# one): minimise iconifies with no host's name on the bus, hides once a host's
# name appears, stays hidden while one of two hosts remains, and the window
# comes back when the last host's name goes.
# The program runs with the dry-run switch and without the right to set the clock.
# Usage: xfce_tray_test.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xfce_session.sh"
source "$here/x_session.sh"  # sim_start
app_pid=""
standin_pid=""
host_pid=""
second_host_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  local pid
  for pid in $host_pid $second_host_pid $standin_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  x_session_stop
  xfce_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
fail() {
  echo "FAIL: $*" >&2
  echo "--- program's output:" >&2; cat "$work/app.err" >&2 || true
  echo "--- panel's output:" >&2; cat "$work/panel.log" >&2 || true
  exit 1
}
passed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }

xfce_session_start "$work"
sim_start "$bin" "$work/gps" "$work/sim.out"
profile=$XDG_CONFIG_HOME/horalink.INI

# start_program [PROFILE LINES...]
start_program() {
  printf '[Ports]\nCOM1=%s\n' "$work/gps" >"$profile"
  if [ $# -gt 0 ]; then printf '%s\n' "$@" >>"$profile"; fi
  (cd "$work" && HORALINK_DRY_RUN=1 \
      LSAN_OPTIONS="suppressions=$here/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" exec setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
      "$bin/horalink" >"$work/app.out" 2>"$work/app.err") &
  app_pid=$!
  dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Veltrane GPS Clock$' | head -n1) ||
    fail "the main window did not appear"
  wait_for 20 item_registered || fail "no item registered with the panel's tray"
  item=$("$bin/sni_probe" item)
}
item_registered() { "$bin/sni_probe" item >/dev/null 2>&1; }
shown() { xdotool search --onlyvisible --name '^Veltrane GPS Clock$' | grep -qx "$dialog"; }
# Withdrawn by the program, not only iconified by the window manager.
hidden() { ! xprop -id "$dialog" WM_STATE | grep -q -e Normal -e Iconic; }
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
icon_is() { "$bin/sni_probe" props "$item" | grep -qx "IconPixmap=$1"; }

# The tray's only icon sits at the panel's left end, a panel's height square.
click_icon() {
  local geometry
  geometry=$(xdotool search --limit 1 --onlyvisible --class xfce4-panel getwindowgeometry --shell)
  eval "$geometry"  # X Y WIDTH HEIGHT
  xdotool mousemove $((X + HEIGHT / 2)) $((Y + HEIGHT / 2)) click "$1"
}
# The panel's menu for the icon: open it, then its item's mnemonic. The menu
# is a window of the panel's plugin without a class: it shows as one more window.
visible_windows() { xdotool search --onlyvisible --name '.*' | wc -l; }
choose_from_menu() {
  local before
  before=$(visible_windows)
  click_icon 3
  wait_for 10 bash -c "[ \$(xdotool search --onlyvisible --name '.*' | wc -l) -gt $before ]" ||
    fail "the panel showed no menu"
  xdotool key "$1"
}

start_program
echo "item $item"
"$bin/sni_probe" props "$item" >"$work/props"
grep -qx 'Menu=/MenuBar' "$work/props" || fail "no menu exported: $(cat "$work/props")"
icon_is red || fail "the stopped icon is not the red one: $(cat "$work/props")"
grep -qx 'Title=Veltrane GPS Clock' "$work/props" || fail "the title is not the caption: $(cat "$work/props")"
grep -qx 'ToolTip=Veltrane GPS Clock' "$work/props" || fail "the tooltip is not the caption: $(cat "$work/props")"
pass "the item is registered with its menu, the stopped icon, and the caption as title and tooltip"

# A host that calls ContextMenu instead of showing the exported menu gets the
# program's own menu at the pointer, as on an XEmbed tray.
program_windows() { xdotool search --onlyvisible --class horalink | wc -l; }
windows=$(program_windows)
"$bin/sni_probe" context "$item" || fail "ContextMenu failed"
wait_for 10 bash -c "[ \$(xdotool search --onlyvisible --class horalink | wc -l) -gt $windows ]" ||
  fail "ContextMenu showed no menu"
xdotool key Escape
wait_for 10 bash -c "[ \$(xdotool search --onlyvisible --class horalink | wc -l) -eq $windows ]" ||
  fail "the menu did not close on Escape"
pass "ContextMenu pops the program's menu, Escape closes it"

xdotool windowminimize "$dialog"
wait_for 10 hidden || fail "minimise did not hide the window"
click_icon 1
wait_for 10 shown || fail "a click on the tray icon did not bring the window back"
pass "minimised window hidden, and back on a click of the icon"

xdotool windowminimize "$dialog"
wait_for 10 hidden || fail "minimise did not hide the window the second time"
choose_from_menu s
wait_for 20 grep -q '^dry run: would set the clock to ' "$work/app.err" ||
  fail "Start from the panel's menu made no run"
wait_for 10 icon_is green || fail "the icon did not turn green: $("$bin/sni_probe" props "$item")"
hidden || fail "Start showed the window"
pass "Start from the panel's menu runs against the clock, the icon turns green"

choose_from_menu x
wait_for 20 ended || fail "Exit from the panel's menu did not end the program"
wait "$app_pid" || fail "the program failed"
app_pid=""
grep -q '^CommPort=COM1' "$profile" || fail "Exit did not store the port: $(cat "$profile")"
grep -q '^Frequency=60' "$profile" || fail "Exit did not store the frequency: $(cat "$profile")"
pass "Exit from the panel's menu ends the program with the profile written"

# A box over the hidden window: Start with an interval of 0 seconds.
start_program '[Update]' 'Frequency=0'
xdotool windowminimize "$dialog"
wait_for 10 hidden || fail "minimise did not hide the window"
"$bin/sni_probe" click "$item" _Start || fail "Start could not be chosen"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^horalink$' | head -n1) ||
  fail "no message box for an interval of 0 with the window hidden"
xdotool windowactivate --sync "$box" key Return
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^horalink$' | grep -q ." ||
  fail "the message box did not close on Return"
hidden || fail "the box brought the hidden window back"
pass "a message box over the hidden window shows, and closes on Return"

xfce_panel_stop
wait_for 10 shown || fail "the window stayed hidden with its tray gone"
pass "the window comes back when the panel goes away"

xfce_panel_start
wait_for 20 item_registered || fail "the icon did not come back to the restarted panel"
xdotool windowminimize "$dialog"
wait_for 10 hidden || fail "minimise did not hide the window with the panel back"
click_icon 1
wait_for 10 shown || fail "a click on the icon in the restarted panel did not bring the window back"
pass "the icon is back in the restarted panel and works"

# The stand-in waits in line for the watcher's name, held by the panel.
queued_watchers() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.ListQueuedOwners string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -c 'string "'
}
watcher_owner() { xfce_bus_pid org.kde.StatusNotifierWatcher; }
standin_queued() { [ "$(queued_watchers)" -eq 2 ]; }
standin_owns() { [ "$(watcher_owner)" = "$standin_pid" ]; }
"$bin/sni_probe" watcher --hosts --queue >"$work/standin.log" 2>&1 &
standin_pid=$!
wait_for 10 standin_queued || fail "the stand-in watcher is not in line for the name ($(queued_watchers))"
xdotool windowminimize "$dialog"
wait_for 10 hidden || fail "minimise did not hide the window before the takeover"
xfce_panel_stop
wait_for 10 standin_owns || fail "the stand-in did not take the watcher's name over (owner: $(watcher_owner))"
wait_for 10 shown || fail "the window stayed hidden when the panel's host went and another watcher took the name"
pass "the window comes back when the host goes and a watcher without a host takes the name over"
wait_for 10 item_registered || fail "the item did not register with the watcher that took the name over"
item=$("$bin/sni_probe" item)
"$bin/sni_probe" props "$item" | grep -qx 'Title=Veltrane GPS Clock' || fail "the item there does not answer"
pass "the item registers with the watcher that took the name over"

iconic() { xprop -id "$dialog" WM_STATE | grep -q Iconic; }
xdotool windowminimize "$dialog"
wait_for 10 iconic || fail "minimise did not iconify the window with no host"
hidden && fail "the window was hidden with no host to bring it back"
xdotool windowactivate "$dialog"
wait_for 10 shown || fail "the iconified window did not come back"
pass "with a watcher but no host, minimise iconifies the window instead of hiding it"

"$bin/sni_probe" host >"$work/host.log" 2>&1 &
host_pid=$!
# The host's registration reaches the program a moment after the host's
# call returns: a minimise before that only iconifies, so undo it and retry.
minimise_hides() {
  xdotool windowminimize "$dialog"
  wait_for 2 hidden && return 0
  xdotool windowactivate "$dialog"
  wait_for 5 shown
  return 1
}
wait_for 10 minimise_hides || fail "minimise did not hide the window with a host registered again"
"$bin/sni_probe" activate "$item" || fail "Activate on the item failed"
wait_for 10 shown || fail "Activate did not bring the window back"
xdotool windowminimize "$dialog"
wait_for 10 hidden || fail "minimise did not hide the window the second time with the host back"
pass "a host that registers with the watcher makes minimise hide to the icon again"

kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
wait_for 10 shown || fail "the window stayed hidden when the host went and the watcher stayed"
pass "the host going while the watcher stays gives the window back"

"$bin/sni_probe" click "$item" "E_xit" || fail "Exit could not be chosen from the stand-in's item"
wait_for 20 ended || fail "Exit did not end the program"
wait "$app_pid" || fail "the program failed"
app_pid=""

# A watcher that does not answer (stopped here, with its host registered)
# must not hold up the start: Qt's own questions to it wait 25 s each. The
# icon comes once it answers.
host_registered() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q 'boolean true'
}
"$bin/sni_probe" host >"$work/host.log" 2>&1 &
host_pid=$!
wait_for 10 host_registered || fail "the host did not register with the stand-in"
kill -STOP "$standin_pid"
printf '[Ports]\nCOM1=%s\n' "$work/gps" >"$profile"
(cd "$work" && HORALINK_DRY_RUN=1 \
    LSAN_OPTIONS="suppressions=$here/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" exec setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
    "$bin/horalink" >"$work/app.out" 2>"$work/app.err") &
app_pid=$!
dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^Veltrane GPS Clock$' | head -n1) ||
  { kill -CONT "$standin_pid"; fail "the main window did not appear within 10 s with the watcher silent"; }
xdotool windowminimize "$dialog"
wait_for 10 iconic || { kill -CONT "$standin_pid"; fail "minimise did not iconify the window with no icon shown"; }
hidden && { kill -CONT "$standin_pid"; fail "the window was hidden with no icon shown"; }
xdotool windowactivate "$dialog"
wait_for 10 shown || { kill -CONT "$standin_pid"; fail "the iconified window did not come back"; }
kill -CONT "$standin_pid"
wait_for 30 item_registered || fail "the icon did not come when the watcher answered again"
item=$("$bin/sni_probe" item)
wait_for 10 minimise_hides || fail "minimise did not hide the window with the icon shown"
pass "a silent watcher holds up neither the window nor minimise, and the icon comes when it answers"

"$bin/sni_probe" click "$item" "E_xit" || fail "Exit could not be chosen"
wait_for 20 ended || fail "Exit did not end the program"
wait "$app_pid" || fail "the program failed"
app_pid=""

# KDE's watcher, played by a stand-in that says yes to every question and
# announces no host. Only the calls below read the item; a reader counts as a
# host only while it runs.
kill "$host_pid" "$standin_pid" 2>/dev/null || true
wait "$host_pid" "$standin_pid" 2>/dev/null || true
host_pid=""
"$bin/sni_probe" watcher --kded >"$work/standin.log" 2>&1 &
standin_pid=$!
wait_for 10 standin_owns || fail "the kded-like watcher did not take the name"
start_program
xdotool windowminimize "$dialog"
wait_for 10 iconic || fail "minimise did not iconify the window with no host to be seen"
hidden && fail "the window was hidden on the word of a watcher that says yes to everything"
xdotool windowactivate "$dialog"
wait_for 10 shown || fail "the iconified window did not come back"
pass "a watcher that says a host is registered, with no host's name on the bus: minimise iconifies"

host_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:org.kde.StatusNotifierHost-$1" 2>/dev/null | grep -q 'boolean true'
}
host_name_gone() { ! host_name_owned "$1"; }
"$bin/sni_probe" host >"$work/host.log" 2>&1 &
host_pid=$!
wait_for 10 host_name_owned "$host_pid" || fail "the host did not take its name"
wait_for 10 minimise_hides || fail "minimise did not hide the window with a host's name on the bus"
"$bin/sni_probe" host >"$work/host2.log" 2>&1 &
second_host_pid=$!
wait_for 10 host_name_owned "$second_host_pid" || fail "the second host did not take its name"
first=$host_pid
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
host_pid=""
wait_for 10 host_name_gone "$first" || fail "the first host's name stayed"
# A call the window's thread answers after it has heard of the name's going.
"$bin/sni_probe" props "$item" >/dev/null || fail "the item does not answer"
hidden || fail "the window came back while a second host remained"
pass "one of two hosts leaving keeps the window hidden"
started=$(date +%s%N)
kill "$second_host_pid"; wait "$second_host_pid" 2>/dev/null || true
second_host_pid=""
wait_for 10 shown || fail "the window stayed hidden when the last host's name went"
pass "the last host's name going gives the window back ($(( ($(date +%s%N) - started) / 1000000 )) ms)"
"$bin/sni_probe" click "$item" "E_xit" || fail "Exit could not be chosen"
wait_for 20 ended || fail "Exit did not end the program"
wait "$app_pid" || fail "the program failed"
app_pid=""
echo "$passed passed, 0 failed"
