# A real gpsd of our own on a simulated receiver, for the tests that read the
# daemon. Source this file and set GPSD_ROOT to Debian's gpsd package unpacked
# (unpack_gpsd.sh), then:
#
#   gpsd_start WORKDIR DEVICE [GPSD OPTION...]
#       starts gpsd on DEVICE (a pseudo-terminal that clocksim --nmea feeds),
#       its files in WORKDIR/gpsd, listening on 127.0.0.1 at a free port that
#       it then names in gpsd_port (GPSD_PORT, when set, names the port to
#       take, as gpsd's own 2947 for the pictures), and waits until it answers.
#   gpsd_lines SECONDS [TOFFS]
#       prints what gpsd sends a watcher ({"enable":true,"json":true,"pps":true})
#       for SECONDS, one JSON object a line, from the VERSION on; with TOFFS,
#       only until that many TOFF messages have come.
#   gpsd_wait_fix SECONDS
#       waits up to SECONDS for a TPV with a 2D or 3D fix and a TOFF after it.
#   gpsd_stop
#       ends gpsd (its IPC namespace, and the segments it made there, go with it).
#   gpsd_log
#       prints gpsd's own messages, for a failure's report.
#
# gpsd runs in the foreground (-N), polling the device without waiting for a
# client (-n), without the right to set the clock (CAP_SYS_TIME dropped), in
# a private IPC namespace: it makes world-writable shared memory segments for
# NTP units 0 to 7 and its own export, which must meet no time daemon of the
# machine. A private mount namespace with an empty /run keeps it off the
# machine's system bus and chronyd's sockets, which it would otherwise look for.
# As root it takes the serial ports' group (dialout) and gives up root only
# to a "gpsd" user, which Debian's package adds: unpacked, it finds none and
# stays root ("running with effective group ID 20", "user ID 0" in its log
# at -D 4). The pseudo-terminal is given to that group with a serial port's
# mode, so that it may read it as either.

source "$(dirname "${BASH_SOURCE[0]}")/../wait_for.sh"

gpsd_dir=""
gpsd_pid=""
gpsd_port=""

_gpsd_alive() {
  local stat
  [ -n "$gpsd_pid" ] && stat=$(cat "/proc/$gpsd_pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

_gpsd_gone() { ! _gpsd_alive; }

# A port nothing listens on now, from a random start; gpsd_start tries
# another if someone takes it first.
_gpsd_free_port() {
  local used port i
  # Listening sockets' local ports, in hex as the kernel lists them.
  used=$(awk 'NR > 1 && $4 == "0A" { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  for ((i = 0; i < 100; i++)); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if ! grep -qix "$(printf '%04X' "$port")" <<<"$used"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# gpsd's greeting on a fresh connection within a second.
_gpsd_answers() {
  _gpsd_alive || return 2
  timeout 1 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && IFS= read -r line <&3 && [[ $line == *'"'"'"class":"VERSION"'"'"'* ]]' \
    _ "$gpsd_port" 2>/dev/null
}

_gpsd_answers_or_gone() { _gpsd_answers || _gpsd_gone; }

gpsd_start() {
  local work=$1 device=$2 tries
  shift 2
  if [ -z "${GPSD_ROOT:-}" ] || [ ! -x "$GPSD_ROOT/usr/sbin/gpsd" ]; then
    echo "gpsd-session: GPSD_ROOT does not hold an unpacked gpsd (unpack_gpsd.sh)" >&2
    return 1
  fi
  if _gpsd_alive; then
    echo "gpsd-session: gpsd is running already (gpsd_stop first)" >&2
    return 1
  fi
  gpsd_dir=$work/gpsd
  mkdir -p "$gpsd_dir" && chmod 0700 "$gpsd_dir" || return 1
  # gpsd is given DEVICE as named. gpsd keeps opening a device that went,
  # and a pseudo-terminal's number passes to the next one made: named by a
  # link that the test removes before its receiver goes, gpsd never opens
  # another test's pseudo-terminal that took the number.
  local node dialout
  node=$(readlink -f "$device")
  dialout=$(getent group dialout | cut -d: -f3 || true)
  if [ -n "$dialout" ]; then chgrp "$dialout" "$node" && chmod 0660 "$node" || return 1; fi
  local libs
  # The libraries unpack_gpsd.sh put beside it, for this machine's architecture.
  libs=$GPSD_ROOT/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)
  for tries in 1 2 3 4 5; do
    gpsd_port=${GPSD_PORT:-$(_gpsd_free_port)} || { echo "gpsd-session: no free port" >&2; return 1; }
    # setpriv, unshare and sh each exec the next: the process is gpsd's.
    setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
      unshare --ipc --mount --propagation private -- \
      sh -c 'mount -t tmpfs -o mode=0755,size=1m horalink-gpsd /run && cd "$1" && shift && exec "$@"' _ "$gpsd_dir" \
      env LD_LIBRARY_PATH="$libs" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
      "$GPSD_ROOT/usr/sbin/gpsd" -N -n -S "$gpsd_port" -P "$gpsd_dir/gpsd.pid" "$@" "$device" \
      >>"$gpsd_dir/gpsd.log" 2>&1 &
    gpsd_pid=$!
    wait_for 20 _gpsd_answers_or_gone || true
    if _gpsd_answers; then return 0; fi
    if _gpsd_alive; then break; fi
    # Gone: most likely someone took the port first.
    wait "$gpsd_pid" 2>/dev/null || true
    [ -z "${GPSD_PORT:-}" ] || break
  done
  echo "gpsd-session: gpsd did not come up" >&2
  gpsd_log >&2
  gpsd_stop
  return 1
}

gpsd_lines() {
  timeout "$1" bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "%s\n" '"'"'?WATCH={"enable":true,"json":true,"pps":true}'"'"' >&3
    # A line at a time, each written whole: the limit may end this at any moment.
    toffs=0
    while IFS= read -r line <&3; do
      printf "%s\n" "${line%$'"'"'\r'"'"'}"
      if [[ $line == *\"class\":\"TOFF\"* ]] && [ $((++toffs)) = "$2" ]; then exit 0; fi
    done' _ "$gpsd_port" "${2:-0}" || true
}

gpsd_wait_fix() {
  timeout "$1" bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "%s\n" '"'"'?WATCH={"enable":true,"json":true,"pps":true}'"'"' >&3
    fix=""
    while IFS= read -r line <&3; do
      if [[ $line =~ \"class\":\"TPV\".*\"mode\":[23][,}] ]]; then fix=1; fi
      if [ -n "$fix" ] && [[ $line == *\"class\":\"TOFF\"* ]]; then exit 0; fi
    done
    exit 1' _ "$gpsd_port"
}

gpsd_stop() {
  [ -n "$gpsd_pid" ] || return 0
  kill -TERM "$gpsd_pid" 2>/dev/null || true
  wait_for 10 _gpsd_gone || kill -KILL "$gpsd_pid" 2>/dev/null || true
  wait "$gpsd_pid" 2>/dev/null || true
  gpsd_pid=""
}

gpsd_log() {
  echo "--- gpsd's messages:"
  cat "$gpsd_dir/gpsd.log" 2>/dev/null || true
}
