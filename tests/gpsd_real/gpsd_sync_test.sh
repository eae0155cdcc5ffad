#!/usr/bin/env bash
# horalink-sync reading clocksim's receiver through the real gpsd, named
# gpsd://127.0.0.1:PORT; the clock calls are taken by the recorder
# (LD_PRELOAD), never made, and the test runs without the right to set the
# clock. The simulated clock runs ahead of this computer's by OFFSET_MS.
#   query-whole   whole lines at the second's start: --query reads the
#                 offset within 5 ms ([Clock] GpsdDelay=0), sets nothing, and
#                 the history names the source and its kind
#   query-paced   lines paced at gpsd's 38,400 bps after a 70 ms delay:
#                 --calibrate gpsd://... (the simulated clock then on time)
#                 writes GpsdDelay alone, and --query then reads the offset
#                 within 5 ms
#   oneshot       the plain run sets the clock once, by about the offset
#   precise       --precise steps it by the offset, to 5 ms
#   scan          --scan names gpsd's version, its device and the fix for
#                 gpsd://127.0.0.1:PORT, and that no gpsd answers on a free port
#   receiver-goes the receiver goes while --query reads (gpsd then falls
#                 silent): status 1, gpsd named on standard error, nothing set
#   daemon-stops  gpsd ends while --query reads: the same
# With SOURCE=port in the environment each reads the pseudo-terminal itself,
# without gpsd: the test's own check against the direct reading.
# Usage: gpsd_sync_test.sh BIN_DIR GPSD_ROOT RECORDER MODE
set -euo pipefail
bin=$(cd "$1" && pwd)
export GPSD_ROOT=$2
recorder=$(readlink -f "$3")
mode=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gpsd_session.sh"
work=$(mktemp -d)
chmod 700 "$work"
sim=""
offset_ms=800
cleanup() {
  gpsd_stop
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  gpsd_log >&2
  echo "--- horalink-sync's output:" >&2
  cat "$work/out" "$work/err" >&2 2>/dev/null || true
  echo "--- the profile:" >&2
  cat "$work/horalink.INI" >&2 2>/dev/null || true
  exit 1
}

# The receiver (clocksim --nmea OPTIONS) and, unless SOURCE=port, gpsd on it;
# `source` names what horalink-sync reads.
source=""
start_receiver() {
  "$bin/clocksim" --nmea --quiet --link "$work/gps" "$@" >"$work/clocksim.log" 2>&1 &
  sim=$!
  wait_for 10 test -e "$work/gps" || fail "clocksim did not start"
  if [ "${SOURCE:-gpsd}" = port ]; then
    source=$work/gps
    return
  fi
  gpsd_start "$work" "$work/gps" || fail "gpsd did not start"
  gpsd_wait_fix 20 || fail "gpsd has no fix with a TOFF within 20 s"
  source=gpsd://127.0.0.1:$gpsd_port
}
stop_receiver() {
  gpsd_stop
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  sim=""
  rm -f "$work/gps"
}

# horalink-sync ARGS... with the recorder, its history in the work folder;
# its status in `status`. The recorder is loaded ahead of a sanitized build's
# runtime, which is told to accept that. HORALINK_CLOCK_STATUS=1: a time
# service keeps the clock (the calibration's yardstick, trusted without a warning).
status=0
sync() {
  status=0
  (cd "$work" && exec setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
    env LD_PRELOAD="$recorder" HORALINK_SETTIME_LOG="$work/recorded" HORALINK_SETTIME_CAP=1 \
    HORALINK_CLOCK_STATUS=1 XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$bin/horalink-sync" "$@") >"$work/out" 2>"$work/err" || status=$?
}

# "Offset +0.800 s ± 0.004 s" from a query: the offset in ms.
query_offset() {
  sed -n 's/^Offset \([+-][0-9]*\)\.\([0-9]\{3\}\) s .*/\1\2/p' "$work/out" | sed 's/^\([+-]\)0*\([0-9]\)/\1\2/'
}
within() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; }

query() {
  sync --query --profile "$work/horalink.INI" "$source"
  [ "$status" = 0 ] || fail "--query ended with status $status"
  local got
  got=$(query_offset)
  [ -n "$got" ] || fail "no offset in the query's output"
  within "$got" "$offset_ms" 5 || fail "read ${got} ms, expected ${offset_ms} ms within 5 ms"
  [ ! -s "$work/recorded" ] || fail "a query changed the clock: $(cat "$work/recorded")"
  echo "query through ${SOURCE:-gpsd}: $(tr '\n' ' ' <"$work/out")"
}

case $mode in
  query-whole)
    printf '[Clock]\nGpsdDelay=0\nNmeaDelay=0\n' >"$work/horalink.INI"
    start_receiver --unpaced --burst-delay 0 --offset "$offset_ms"
    query
    # The run's record: the source as named, and the kind.
    kind=gpsd
    [ "${SOURCE:-gpsd}" = port ] && kind=nmea
    "$bin/horalink-sync" --history --csv --history-file "$work/state/horalink/history.sqlite" >"$work/history" ||
      fail "no history"
    grep -qF ",query,$source,$kind,read," "$work/history" || fail "no record of the query of $source: $(cat "$work/history")"
    ;;
  query-paced)
    printf '; mine\n[Clock]\n' >"$work/horalink.INI"
    start_receiver --offset 0
    sync --calibrate --profile "$work/horalink.INI" "$source"
    [ "$status" = 0 ] || fail "--calibrate ended with status $status"
    # 70 ms to the burst's first byte; through gpsd, until its first time
    # sentence is complete (18 ms more at 38,400 bps).
    entry=GpsdDelay expected=88
    [ "${SOURCE:-gpsd}" = port ] && entry=NmeaDelay expected=70
    delay=$(sed -n "s/^$entry=//p" "$work/horalink.INI")
    [ -n "$delay" ] && within "$delay" "$expected" 8 || fail "calibrated $entry=$delay, expected about $expected"
    [ "$(grep -cv '^\(; mine\|\[Clock\]\|'"$entry"'=.*\)$' "$work/horalink.INI")" = 0 ] ||
      fail "the calibration wrote more than $entry"
    echo "calibrated through ${SOURCE:-gpsd}: $(tr '\n' ' ' <"$work/out")"
    stop_receiver
    start_receiver --offset "$offset_ms"
    query
    ;;
  oneshot | precise)
    printf '[Clock]\nGpsdDelay=0\nNmeaDelay=0\n' >"$work/horalink.INI"
    start_receiver --unpaced --burst-delay 0 --offset "$offset_ms"
    args=(--profile "$work/horalink.INI" "$source")
    [ "$mode" = precise ] && args=(--precise "${args[@]}")
    sync "${args[@]}"
    [ "$status" = 0 ] || fail "the $mode run ended with status $status"
    grep -q '^Last UTC Time Set [0-9:.]* (stepped +0\.[0-9]\{3\} s)' "$work/out" || fail "no step reported"
    # One call, the step: "setoffset CLOCK OFFSET_NS at SECONDS NANOSECONDS".
    [ "$(wc -l <"$work/recorded")" = 1 ] || fail "not one clock call: $(cat "$work/recorded")"
    read -r call clock offset_ns _ <"$work/recorded"
    [ "$call" = setoffset ] && [ "$clock" = 0 ] || fail "not a step of the real-time clock: $(cat "$work/recorded")"
    within "$((offset_ns / 1000000))" "$offset_ms" 5 || fail "stepped by $offset_ns ns, expected ${offset_ms} ms within 5 ms"
    echo "$mode through ${SOURCE:-gpsd}: $(tr '\n' ' ' <"$work/out") recorded: $(cat "$work/recorded")"
    ;;
  scan)
    printf '[Clock]\n' >"$work/horalink.INI"
    start_receiver --unpaced --burst-delay 0 --offset "$offset_ms"
    free=$(_gpsd_free_port)
    names=("$source")
    [ "${SOURCE:-gpsd}" = port ] || names+=("gpsd://127.0.0.1:$free")
    sync --scan --profile "$work/horalink.INI" -- "${names[@]}"
    [ "$status" = 0 ] || fail "--scan ended with status $status"
    if [ "${SOURCE:-gpsd}" = port ]; then
      grep -q "^$source: NMEA receiver " "$work/out" || fail "the scan did not find the receiver"
    else
      device=$work/gps
      grep -qx "$source: gpsd 3\.[0-9.]* on 127\.0\.0\.1:$gpsd_port, 1 device: $device (3D fix)" "$work/out" ||
        fail "the scan did not describe gpsd, its device and the fix"
      grep -qx "gpsd://127\.0\.0\.1:$free: No gpsd answers on 127\.0\.0\.1:$free\." "$work/out" ||
        fail "the scan did not say that no gpsd answers on port $free"
    fi
    [ ! -s "$work/recorded" ] || fail "a scan changed the clock: $(cat "$work/recorded")"
    echo "scan: $(tr '\n' ' ' <"$work/out")"
    ;;
  receiver-goes | daemon-stops)
    [ "${SOURCE:-gpsd}" != port ] || { echo "$mode: gpsd's alone"; exit 0; }
    printf '[Clock]\nGpsdDelay=0\n' >"$work/horalink.INI"
    start_receiver --unpaced --burst-delay 0 --offset "$offset_ms"
    # Connected: an established connection to gpsd's port (hex, as the kernel lists it).
    connected() {
      awk -v port="$(printf ':%04X' "$gpsd_port")" 'NR > 1 && $4 == "01" && toupper($3) ~ port "$" { found = 1 }
        END { exit !found }' /proc/net/tcp
    }
    (sync --query --profile "$work/horalink.INI" "$source"; exit "$status") &
    reader=$!
    wait_for 20 connected || fail "horalink-sync did not connect to gpsd"
    if [ "$mode" = receiver-goes ]; then
      rm -f "$work/gps"
      kill "$sim"
      wait "$sim" 2>/dev/null || true
      sim=""
    else
      gpsd_stop
    fi
    # Ends by itself, within its own limits (the test's time-out is the backstop).
    status=0
    wait "$reader" || status=$?
    [ "$status" = 1 ] || fail "--query ended with status $status, expected 1"
    # As a receiver's failure: the cause on standard error, nothing on standard output.
    [ ! -s "$work/out" ] || fail "standard output is not empty (a failure's cause goes to standard error): $(cat "$work/out")"
    grep -q "^horalink-sync: .*gpsd.*127\.0\.0\.1:$gpsd_port" "$work/err" ||
      fail "standard error does not name gpsd at its port"
    [ ! -s "$work/recorded" ] || fail "the clock was changed: $(cat "$work/recorded")"
    echo "$mode: $(tr '\n' ' ' <"$work/err")"
    ;;
  *)
    echo "usage: gpsd_sync_test.sh BIN_DIR GPSD_ROOT RECORDER" \
      "query-whole|query-paced|oneshot|precise|scan|receiver-goes|daemon-stops" >&2
    exit 2
    ;;
esac
echo "PASS: $mode through ${SOURCE:-gpsd}"
