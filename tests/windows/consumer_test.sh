#!/usr/bin/env bash
# A Windows C program built from the dist folder alone, once linked with the
# import library and once binding with LoadLibrary, run under wine against
# the Linux simulator: its requests arrive as sent.
#   consumer_test.sh CC DIST TQ_SIM SOURCE VERSION   (VERSION: MAJOR.MINOR, expected of the DLL)
set -euo pipefail
. "$(dirname "$0")/simulator.sh"
cc=$1 dist=$2 sim=$3 source=$4 version=$5
expected=(-DTQ_EXPECTED_MAJOR="${version%%.*}" -DTQ_EXPECTED_MINOR="${version#*.}")
wine_start=$(cd "$(dirname "$0")" && pwd)/wine_start.sh
work=$(mktemp -d /tmp/tq_consumer_XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp "$dist/TQ_PlcLink.dll" "$work/"
"$cc" -std=c11 -Wall -Wextra -Werror -I"$dist" "${expected[@]}" -o "$work/linked.exe" "$source" \
  -L"$dist" -lTQ_PlcLink
"$cc" -std=c11 -Wall -Wextra -Werror -I"$dist" "${expected[@]}" -DTQ_LOAD_AT_RUN_TIME -o "$work/loaded.exe" \
  "$source"

start_simulator "$sim" "$work"

status=0
for program in linked loaded; do
  before=$(grep -c '^req ' "$work/trace" || true)
  if ! (cd "$work" && "$wine_start" "$program.exe" "$port" | tr -d '\r'); then
    echo "$program.exe failed"
    status=1
    continue
  fi
  # Function, address, quantity, values and element names; the connection
  # number aside.
  requests=$(grep '^req ' "$work/trace" | tail -n +"$((before + 1))" |
    sed 's/^req //; s/ conn=[0-9]*//; s/ pending=[0-9]*//')
  expected=$'unit=1 fc=16 addr=100 qty=2 values=1234,65535 elements=D100..D101\nunit=1 fc=3 addr=100 qty=2 elements=D100..D101'
  if [ "$requests" != "$expected" ]; then
    echo "$program.exe sent:"; echo "$requests"; echo "expected:"; echo "$expected"
    status=1
  fi
done
exit "$status"
