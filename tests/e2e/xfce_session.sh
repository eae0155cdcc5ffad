# A real XFCE desktop of our own for the D-Bus tray: Xvfb, a private session
# bus, xfwm4, and xfce4-panel with its Status Tray (alone, unless
# xfce_panel_plugins names others), configured from a temporary XDG_CONFIG_HOME. Source it, then xfce_session_start WORKDIR;
# xfce_panel_stop and xfce_panel_start end and restart the panel;
# xfce_session_stop ends the rest. Needs Xvfb, dbus-daemon, xfwm4, xfce4-panel,
# xfconf, xdotool, xprop.

source "$(dirname "${BASH_SOURCE[0]}")/../wait_for.sh"

xfce_session_pids=()
xfce_panel_pid=""
xfce_panel_size=28
xfce_panel_plugins=(systray)

# The panel along the top edge with the plugins named, in order; a separator
# takes the room left.
xfce_panel_config() {
  local dir=$1/xfce4/xfconf/xfce-perchannel-xml ids="" plugins="" i name
  for i in "${!xfce_panel_plugins[@]}"; do
    name=${xfce_panel_plugins[$i]}
    ids+="        <value type=\"int\" value=\"$((i + 1))\"/>"$'\n'
    if [ "$name" = separator ]; then
      plugins+="    <property name=\"plugin-$((i + 1))\" type=\"string\" value=\"separator\">"$'\n'
      plugins+="      <property name=\"expand\" type=\"bool\" value=\"true\"/>"$'\n'
      plugins+="      <property name=\"style\" type=\"uint\" value=\"0\"/>"$'\n'
      plugins+="    </property>"$'\n'
    else
      plugins+="    <property name=\"plugin-$((i + 1))\" type=\"string\" value=\"$name\"/>"$'\n'
    fi
  done
  mkdir -p "$dir"
  cat >"$dir/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="$xfce_panel_size"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="plugin-ids" type="array">
$ids      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
$plugins  </property>
</channel>
XML
}

# The watcher's name on the bus: the panel's Status Tray is up.
xfce_tray_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
    grep -q 'boolean true'
}

xfce_panel_start() {
  xfce4-panel --disable-wm-check >"$xfce_work/panel.log" 2>&1 &
  xfce_panel_pid=$!
  wait_for 30 xfce_tray_up || { echo "xfce-session: the panel's tray did not start" >&2; return 1; }
}

xfce_panel_stop() {
  [ -n "$xfce_panel_pid" ] || return 0
  kill "$xfce_panel_pid" 2>/dev/null || true
  wait "$xfce_panel_pid" 2>/dev/null || true
  xfce_panel_pid=""
}

xfce_session_start() {
  xfce_work=$1
  export XDG_CONFIG_HOME=$xfce_work/config XDG_RUNTIME_DIR=$xfce_work/run
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  xfce_panel_config "$XDG_CONFIG_HOME"
  Xvfb -displayfd 5 -screen 0 1024x600x24 -nolisten tcp 5>"$xfce_work/display" >/dev/null 2>&1 &
  xfce_session_pids+=($!)
  wait_for 10 test -s "$xfce_work/display" || { echo "xfce-session: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$xfce_work/display")"
  # The bus starts xfconfd on demand with its own environment: ours, so the
  # settings come from the temporary folder.
  dbus-daemon --session --nofork --nopidfile --print-address=6 6>"$xfce_work/bus" >/dev/null 2>&1 &
  xfce_session_pids+=($!)
  wait_for 10 test -s "$xfce_work/bus" || { echo "xfce-session: no session bus" >&2; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$xfce_work/bus")
  xfwm4 --compositor=off --sm-client-disable >"$xfce_work/xfwm4.log" 2>&1 &
  local wm=$!
  xfce_session_pids+=($wm)
  if ! wait_for 20 bash -c "! kill -0 $wm 2>/dev/null || xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" ||
     ! kill -0 "$wm" 2>/dev/null; then
    echo "xfce-session: xfwm4 did not start; its output:" >&2
    cat "$xfce_work/xfwm4.log" >&2
    return 1
  fi
  xfce_panel_start
}

# The process that owns `name` on our bus, if any.
xfce_bus_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '{print $2}'
}

xfce_session_stop() {
  xfce_panel_stop
  local pid
  # xfconfd is the bus's child, not ours, and saves its settings as it ends:
  # end it first and wait for it, or it writes into the folder while the
  # caller removes it.
  pid=$(xfce_bus_pid org.xfce.Xfconf || true)
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait_for 10 bash -c "[ ! -e /proc/$pid ] || grep -q '^State:.*Z' /proc/$pid/status" || true
  fi
  for pid in "${xfce_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${xfce_session_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  xfce_session_pids=()
}
