# Sourced by the Windows build's shell tests: starts the Linux simulator with
# its request trace in WORK/trace and waits for the line that says where it
# listens; sets sim_pid and port. The caller stops it by sim_pid.
#   start_simulator TQ_SIM WORK
start_simulator() {
  local sim=$1 work=$2
  : >"$work/trace"  # there before the simulator's redirection makes it: read at once below
  "$sim" --trace --port 0 >"$work/trace" 2>"$work/err" </dev/null &
  sim_pid=$!
  port=
  for _ in $(seq 500); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/trace")
    [ -n "$port" ] && return 0
    sleep 0.01
  done
  echo "the simulator did not start:"
  cat "$work/err"
  return 1
}
