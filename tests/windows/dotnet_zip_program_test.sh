#!/usr/bin/env bash
# A C# program of ours (dotnet/example/PlcExample.cs) built with mcs against
# the zip's TqPlcLink.dll, run under mono against the simulator with the
# Linux library: it writes and reads elements, moves an axis and waits for it,
# and meets a refused command, a wait's time-out and a refused connect as
# exceptions. Its requests arrive as sent.
#   dotnet_zip_program_test.sh ZIP TQ_SIM LINUX_LIBRARY PROGRAM_SOURCE
set -euo pipefail
. "$(dirname "$0")/simulator.sh"
zip=$1 sim=$2 library=$3 source=$4
[ -f "$zip" ] || { echo "no zip at $zip: scripts/build-windows.sh makes it"; exit 1; }
work=$(mktemp -d /tmp/tq_dotnet_zip_XXXXXX)
sim_pid= hold_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$hold_pid" ]; then kill "$hold_pid" 2>/dev/null || true; wait "$hold_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

unzip -q -j "$zip" '*/TqPlcLink.dll' -d "$work"
mcs -langversion:7 -warnaserror -r:"$work/TqPlcLink.dll" -out:"$work/PlcExample.exe" "$source"

start_simulator "$sim" "$work"
hold_closed_port

status=0
(cd "$work" && LD_LIBRARY_PATH=$(dirname "$library") mono PlcExample.exe 127.0.0.1 "$port" "$closed") || status=$?
[ "$status" -eq 0 ] || { echo "PlcExample.exe ended with status $status"; exit 1; }

# What went over the wire: the writes as sent, the move, the refused home
# and the stop (the polls aside).
requests=$(grep '^req ' "$work/trace" | sed 's/^req //; s/ conn=[0-9]*//; s/ pending=[0-9]*//; s/ elements=.*//')
for expected in \
  'unit=1 fc=16 addr=100 qty=2 values=1234,65535' \
  'unit=1 fc=16 addr=10200 qty=2 values=31072,65534' \
  'unit=1 fc=15 addr=10 qty=3 values=1,0,1' \
  'unit=1 fc=15 addr=6000 qty=1 values=1' \
  'unit=1 fc=16 addr=10406 qty=2 values=2000,0' \
  'unit=1 fc=15 addr=6010 qty=1 values=1' \
  'unit=1 fc=16 addr=10300 qty=1 values=3' \
  'unit=1 fc=15 addr=6013 qty=1 values=1' \
  'unit=1 fc=16 addr=10406 qty=2 values=24464,1' \
  'unit=1 fc=15 addr=6010 qty=6 values=0,0,0,0,0,0'; do
  grep -qxF "$expected" <<<"$requests" || { echo "not sent: $expected"; status=1; }
done
grep -q '^axis 0 refused home: mode 3' "$work/trace" || { echo "the simulator did not refuse the home"; status=1; }
exit "$status"
