#!/usr/bin/env bash
# Debian's chronyd fed through the sinks by feed-sample, a sample a second
# saying that the reference is 1.5 s ahead of this computer: chronyc must show
# the refclock reachable with that offset (to within 50 ms).
#   sock: the feeder starts first, as at boot, and its sends fail until
#         chronyd's socket is there; chronyd is then restarted under it.
#   shm:  chronyd makes the segment, the feeder attaches to it.
# chronyd starts only through chrony_start (chrony_session.sh): always with
# -x, so it never touches the clock, and without CAP_SYS_TIME.
# Usage: chrony_feed_test.sh BIN_DIR CHRONY_ROOT sock|shm
set -euo pipefail
bin=$(cd "$1" && pwd)
export CHRONY_ROOT=$2
kind=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/chrony_session.sh"
work=$(mktemp -d)
feeder=""
cleanup() {
  if [ -n "$feeder" ]; then kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; fi
  chrony_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  chrony_log >&2
  echo "--- feed-sample's messages:" >&2
  cat "$work/feeder.err" >&2 || true
  exit 1
}


start_feeder() {
  "$bin/feed-sample" "$1" 1500 0 2>"$work/feeder.err" &
  feeder=$!
}

# Ends the feeder; its exit status in $status.
stop_feeder() {
  status=0
  kill -TERM "$feeder"
  wait "$feeder" || status=$?
  feeder=""
}

failed_sends() { grep -c "^feed-sample: sendto $1: $2\$" "$work/feeder.err"; }

case $kind in
  sock)
    sock=$work/feed.sock
    start_feeder "sock:$sock"
    wait_for 20 failed_sends "$sock" "No such file or directory" >/dev/null ||
      fail "no failed send reported while chronyd was not there"
    chrony_start "$work" "SOCK $sock" || fail "chronyd did not start"
    chrony_wait_offset 1500 50 30 || fail "chronyd did not get the samples"

    # A new chronyd (the old one's socket removed, a new one bound): the same
    # feeder carries on into it.
    chrony_stop
    chrony_start "$work" "SOCK $sock" || fail "chronyd did not start again"
    chrony_wait_offset 1500 50 30 || fail "the restarted chronyd did not get the samples"

    stop_feeder
    [ "$status" = 1 ] || fail "feed-sample ended with status $status, not 1 for the sends that failed"
    grep -Eq '^feed-sample: [1-9][0-9]* sent, [1-9][0-9]* failed$' "$work/feeder.err" ||
      fail "feed-sample's summary: $(tail -n1 "$work/feeder.err")"
    ;;
  shm)
    unit=$(chrony_free_shm_unit) || fail "no shared memory unit to use"
    chrony_start "$work" "SHM $unit" || fail "chronyd did not start"
    start_feeder "shm:$unit"
    chrony_wait_offset 1500 50 30 || fail "chronyd did not get the samples"

    stop_feeder
    [ "$status" = 0 ] || fail "feed-sample ended with status $status: a send failed"
    grep -Eq '^feed-sample: [1-9][0-9]* sent, 0 failed$' "$work/feeder.err" ||
      fail "feed-sample's summary: $(tail -n1 "$work/feeder.err")"
    ;;
  *)
    echo "usage: chrony_feed_test.sh BIN_DIR CHRONY_ROOT sock|shm" >&2
    exit 2
    ;;
esac
cat "$work/feeder.err"
echo "PASS: chronyd took the $kind feed"
