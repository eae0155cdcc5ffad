#!/usr/bin/env bash
# The window answers during every kind of run, on a real X server: ping_probe
# sends the main window a _NET_WM_PING every 20 ms while runs go on every two
# seconds, and gives the longest wait for an answer (the longest freeze of the
# window's event loop). Kinds: a command clock, a command clock on a port seen
# for the first time (the kind is found by listening), an NMEA receiver, and
# a clock that does not echo (every run fails after its retries). Each ends
# with Exit during a run: the process ends at once, the history is closed whole
# (no -wal or -shm beside it) and the profile's lock file is gone.
# Usage: freeze_test.sh BIN_DIR [LIMIT_MS]
#
# The window is asked to answer within 100 ms; the check allows LIMIT_MS
# (250 by default) so that a loaded machine's scheduling does not fail it,
# while a run that waits on the window's thread still cannot pass: the
# shortest such wait, the whole-second run's pause for the clock's reply,
# is 500 ms. Exit is asked to end the process within 300 ms; the check
# allows 1000 ms for the same reason, below the 1.2 s a receiver's listen
# alone would hold a run that was waited for rather than called off.
set -euo pipefail
bin=$(cd "$1" && pwd)
limit=${2:-250}
exit_limit=1000
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x_session.sh"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  x_session_stop
  [ -n "${FREEZE_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
failed=0
fail() { echo "FAIL: $*" >&2; echo "--- program's output:" >&2; cat "$work/app.err" >&2 || true; failed=1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

x_session_start "$work"

# kind_run LABEL KIND CLOCKSIM_OPTIONS...: one program, one clock, one probe.
kind_run() {
  local label=$1 kind=$2
  shift 2
  local dir="$work/$label"
  mkdir -p "$dir/config" "$dir/state"
  sim_start "$bin" "$dir/gps" "$dir/sim.out" "$@"
  printf '[Ports]\nCOM1=%s\n[Update]\nFrequency=2\n[Clock]\nKind=%s\n' "$dir/gps" "$kind" >"$dir/config/horalink.INI"
  (cd "$dir" && XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" HORALINK_DRY_RUN=1 \
     LSAN_OPTIONS="suppressions=$here/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
     exec ${FREEZE_WRAP:-} "$bin/horalink" >"$dir/app.out" 2>"$dir/app.err") &
  app_pid=$!
  cp /dev/null "$work/app.err"
  # --all: the program's window that has the name. Without it xdotool takes
  # either, and the tray icon's window (same program) may come first.
  local dialog
  dialog=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$app_pid" --name '^Veltrane GPS Clock$' | head -n1) || {
    fail "$label: the main window did not appear"; return; }
  xdotool windowfocus --sync "$dialog"
  xdotool key alt+s
  local measured
  measured=$("$bin/ping_probe" "$dialog" 8)
  local longest=${measured#longest }
  longest=${longest%% *}
  echo "freeze $label: longest answer ${longest} ms ($measured)"

  # Exit during whatever run is under way now.
  xdotool windowfocus --sync "$dialog"
  local before after
  before=$(now_ms)
  xdotool key alt+x
  if ! wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null"; then
    # Whether its window still answers tells a key ignored from a hang.
    local alive
    alive=$("$bin/ping_probe" "$dialog" 1 2>/dev/null || true)
    fail "$label: Exit did not end the program within 10 s; pings to its window: ${alive:-none answered}"
    kill -9 "$app_pid" 2>/dev/null || true
  fi
  after=$(now_ms)
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  cp "$dir/app.err" "$work/app.err"
  [ "$status" -eq 0 ] || fail "$label: the program ended with status $status"
  echo "exit $label: the process ended $((after - before)) ms after the key"

  [ "$longest" -le "$limit" ] || fail "$label: the window froze for ${longest} ms (limit ${limit} ms)"
  [ $((after - before)) -le "$exit_limit" ] || fail "$label: Exit took $((after - before)) ms"
  local history="$dir/state/horalink/history.sqlite"
  [ -f "$history" ] || fail "$label: no history file"
  for left in "$history-wal" "$history-shm" "$dir/config/horalink.INI.lock"; do
    [ ! -e "$left" ] || fail "$label: $(basename "$left") left behind"
  done
  # The runs happened while the window was probed: the history holds them
  # (read with sqlite3 where it is installed), and the clock's log the polls.
  if command -v sqlite3 >/dev/null; then
    local runs
    runs=$(sqlite3 -readonly "$history" 'select count(*) from runs' 2>/dev/null || echo 0)
    [ "$runs" -ge 1 ] || fail "$label: no run ended during the probe"
    echo "runs $label: $runs recorded, $(grep -c '^dry run: would' "$dir/app.err" || true) set (dry run)"
  fi
}

only=${FREEZE_ONLY:-}  # one kind alone, by its label, when trying things by hand
run_kind() { if [ -z "$only" ] || [ "$only" = "$1" ]; then kind_run "$@"; fi; }
run_kind command-clock Command
run_kind first-run-on-port Auto
run_kind nmea-receiver Auto --nmea
run_kind no-echo Command --no-echo
[ "$failed" -eq 0 ] || exit 1
echo "1 passed, 0 failed"
