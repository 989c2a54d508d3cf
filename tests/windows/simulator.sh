# Sourced by the Windows build's shell tests and the Korvex smoke.
# start_simulator starts the Linux simulator with its request trace in
# WORK/trace and waits for the line that says where it listens; sets sim_pid
# and port. The caller stops it by sim_pid. hold_closed_port is below.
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

# Holds a 127.0.0.1 port closed while the test runs: a socket bound to it
# and never listening answers every connect with a reset, and while it is
# held no other program can listen on it, nor can a connect take it as its
# own port (which would connect the socket to itself). A port only bound and
# released could be given to another test's simulator meanwhile. Sets closed
# and hold_pid; the caller stops the hold by hold_pid.
#   hold_closed_port
hold_closed_port() {
  local port_line
  exec {hold_fd}< <(exec python3 -c '
import signal, socket
held = socket.socket()
held.bind(("127.0.0.1", 0))
print(held.getsockname()[1], flush=True)
signal.pause()
' </dev/null)
  hold_pid=$!
  # The port once the holder has bound it; end of file if it never does.
  read -r -t 60 -u "$hold_fd" port_line || true
  closed=$port_line
  [ -n "$closed" ] && return 0
  echo "no port held"
  return 1
}
