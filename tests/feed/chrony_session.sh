# A real chronyd of our own with one reference clock, FEED, for the tests
# that feed it. Source this file and set CHRONY_ROOT to Debian's chrony
# package unpacked (unpack_chrony.sh), then:
#
#   chrony_start WORKDIR REFCLOCK [OPTION...]
#       starts chronyd with "refclock REFCLOCK refid FEED ..." (REFCLOCK is
#       "SOCK PATH" or "SHM N"), its files in WORKDIR/chrony, and waits until
#       it answers chronyc. OPTIONs go on the refclock line after ours.
#   chrony_free_shm_unit
#       prints a shared memory unit that has no segment now, for "SHM N".
#   chrony_sources
#       prints FEED's reach register (octal, as chronyc shows it) and its last
#       offset in milliseconds as "REACH OFFSET_MS", the offset being the
#       reference minus the computer's clock (chronyc's own sign is the
#       opposite), or "REACH none" before the first sample.
#   chrony_wait_offset EXPECTED_MS TOLERANCE_MS SECONDS
#       waits up to SECONDS for FEED to be reachable with a last offset within
#       TOLERANCE_MS of EXPECTED_MS; prints what chronyc said last either way.
#   chrony_stop
#       ends chronyd (and removes the shared memory segment it made).
#   chrony_log
#       prints chronyd's own messages, for a failure's report.
#
# chronyd runs in the foreground (-d) as root (-u root: the command socket's
# folder is root's), with -x so that it never touches the clock, and without
# the right to set it (CAP_SYS_TIME dropped) in case it tried. It listens on
# no network port (port 0, cmdport 0): chronyc reaches it through the Unix
# socket WORKDIR/chrony/chronyd.sock and binds its own reply socket beside it,
# so it runs as root too. The refclock polls every second and keeps one
# sample (poll 0 filter 1), so each sample shows in chronyc a second later;
# noselect keeps chronyd from ever correcting its idea of the clock by the
# offset (with -x it would, and every later offset would read as zero).

source "$(dirname "${BASH_SOURCE[0]}")/../wait_for.sh"

chrony_dir=""
chrony_pid=""
chrony_shm_unit=""

_chrony_nocap=(setpriv --bounding-set -sys_time --inh-caps -sys_time --)

# Running, and not just a zombie that nobody has waited for yet.
_chrony_alive() {
  local stat
  [ -n "$chrony_pid" ] && stat=$(cat "/proc/$chrony_pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

_chrony_gone() { ! _chrony_alive; }

_chrony_answers() {
  _chrony_alive || return 2
  "$CHRONY_ROOT/usr/bin/chronyc" -h "$chrony_dir/chronyd.sock" -c sources >/dev/null 2>&1
}

_chrony_shm_key() { printf '0x%08x' $((0x4e545030 + $1)); }

# The id of unit $1's segment if process $2 made it.
_chrony_segment_made_by() {
  local id
  id=$(ipcs -m | awk -v key="$(_chrony_shm_key "$1")" '$1 == key { print $2 }')
  [ -n "$id" ] && ipcs -m -p | awk -v id="$id" -v pid="$2" '$1 == id && $3 == pid { print $1 }'
}

chrony_free_shm_unit() {
  # The units from 192 to 254 (the unit tests take 128 to 191; real feeds the
  # first few), from a random start so that two runs at once seldom meet.
  local segments unit i
  segments=$(ipcs -m | awk '{ print $1 }')
  for ((i = 0; i < 63; i++)); do
    unit=$((192 + (RANDOM + i) % 63))
    if ! grep -qx "$(_chrony_shm_key $unit)" <<<"$segments"; then
      echo "$unit"
      return 0
    fi
  done
  echo "chrony-session: no free shared memory unit from 192 to 254" >&2
  return 1
}

chrony_start() {
  local work=$1 refclock=$2
  shift 2
  if [ -z "${CHRONY_ROOT:-}" ] || [ ! -x "$CHRONY_ROOT/usr/sbin/chronyd" ]; then
    echo "chrony-session: CHRONY_ROOT does not hold an unpacked chrony (unpack_chrony.sh)" >&2
    return 1
  fi
  if _chrony_alive; then
    echo "chrony-session: chronyd is running already (chrony_stop first)" >&2
    return 1
  fi
  # Again after a chrony_stop: the same folder, a new log.
  chrony_dir=$work/chrony
  mkdir -p "$chrony_dir" && chmod 0700 "$chrony_dir" || return 1
  cat >"$chrony_dir/chrony.conf" <<CONF
refclock $refclock refid FEED poll 0 filter 1 noselect $*
bindcmdaddress $chrony_dir/chronyd.sock
cmdport 0
port 0
pidfile $chrony_dir/chronyd.pid
CONF
  chrony_shm_unit=""
  if [[ $refclock =~ ^SHM[[:space:]]+([0-9]+) ]]; then chrony_shm_unit=${BASH_REMATCH[1]}; fi

  "${_chrony_nocap[@]}" "$CHRONY_ROOT/usr/sbin/chronyd" -x -d -u root -f "$chrony_dir/chrony.conf" \
    >"$chrony_dir/chronyd.log" 2>&1 &
  chrony_pid=$!
  if ! wait_for 20 _chrony_answers; then
    echo "chrony-session: chronyd did not come up" >&2
    chrony_log >&2
    chrony_stop
    return 1
  fi
}

chrony_sources() {
  local csv
  csv=$("$CHRONY_ROOT/usr/bin/chronyc" -h "$chrony_dir/chronyd.sock" -c sources) || return 1
  # Mode,State,Name,Stratum,Poll,Reach,LastRx,Offset,Measured offset,Error;
  # LastRx is 2^32-1 until the first sample.
  awk -F, '$1 == "#" && $3 == "FEED" {
             if ($7 == 4294967295) { print $6, "none" } else { printf "%s %+.3f\n", $6, -$9 * 1000 }
             found = 1
           }
           END { exit !found }' <<<"$csv"
}

chrony_wait_offset() {
  local expected=$1 tolerance=$2 seconds=$3
  local deadline=$((SECONDS + seconds)) reach offset
  while :; do
    read -r reach offset < <(chrony_sources || echo "unknown unknown")
    if [ "$reach" != 0 ] && [ "$reach" != unknown ] && [ "$offset" != none ] &&
      awk -v o="$offset" -v e="$expected" -v t="$tolerance" 'BEGIN { d = o - e; exit !(d <= t && -d <= t) }'; then
      echo "chrony: FEED reach $reach, last offset $offset ms"
      return 0
    fi
    if ! _chrony_alive; then
      echo "chrony: chronyd has exited; expected FEED reachable at ${expected} ms +/- ${tolerance} ms" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "chrony: FEED reach $reach, last offset $offset ms after ${seconds} s;" \
        "expected reachable at ${expected} ms +/- ${tolerance} ms" >&2
      return 1
    fi
    sleep 0.2
  done
}

chrony_stop() {
  [ -n "$chrony_pid" ] || return 0
  local made_segment=""
  # Only a segment that this chronyd made: one that a feeder made is the feeder's.
  if [ -n "$chrony_shm_unit" ]; then made_segment=$(_chrony_segment_made_by "$chrony_shm_unit" "$chrony_pid" || true); fi
  kill -TERM "$chrony_pid" 2>/dev/null || true
  wait_for 10 _chrony_gone || kill -KILL "$chrony_pid" 2>/dev/null || true
  wait "$chrony_pid" 2>/dev/null || true
  chrony_pid=""
  if [ -n "$made_segment" ]; then ipcrm -m "$made_segment"; fi
}

chrony_log() {
  echo "--- chronyd's messages:"
  cat "$chrony_dir/chronyd.log" 2>/dev/null || true
}
