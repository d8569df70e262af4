# Sourced by the scripts that run the simulated gateway as a program.

# start_gateway_sim BINARY OUT_FILE [OPTIONS...]: starts it in the background, its output in
# OUT_FILE, and waits (at most 10 s) until it names its port, and with --bus its coordinator too.
# Sets SIM_PID and SIM_PORT; when it does not come up, stops it, shows its output on stderr and
# returns 1.
start_gateway_sim() {
  local bin=$1 out=$2 bus=0 a
  shift 2
  for a in "$@"; do [ "$a" = --bus ] && bus=1; done
  # made here: the background job opens it only when it is scheduled, and the first look below
  # may come before that
  : >"$out"
  "$bin" "$@" >"$out" 2>&1 &
  SIM_PID=$!
  SIM_PORT=
  for _ in $(seq 1 200); do
    SIM_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$out" | head -n 1)
    if [ -n "$SIM_PORT" ] && { [ "$bus" = 0 ] || grep -q '^bus coordinator on ' "$out"; }; then
      return 0
    fi
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the simulated gateway did not start:" >&2
  cat "$out" >&2
  stop_gateway_sim "$SIM_PID"
  return 1
}

# stop_gateway_sim PID: SIGTERM, then waits for it to end.
stop_gateway_sim() {
  if kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
