# wait_for SECONDS COMMAND [ARG...]: runs COMMAND every 50 ms until it
# succeeds; fails when SECONDS have gone by first. For the shell tests: source it.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
