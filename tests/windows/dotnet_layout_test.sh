#!/usr/bin/env bash
# The .NET binding's Windows record against the DLL build's: record_layout.exe
# (cross-built from the header like the DLL) prints the layout under wine,
# and the binding's tests of the windows category compare it under mono.
#   dotnet_layout_test.sh TEST_ASSEMBLY LAYOUT_EXE WINE_RUN...
set -euo pipefail
tests=$1 program=$2
shift 2
work=$(dirname "$tests")
"$@" "$program" | tr -d '\r' >"$work/record_layout_windows.txt"
export TQ_RECORD_LAYOUT_WINDOWS=$work/record_layout_windows.txt
cd "$work"
status=0
nunit-console -nologo -labels -include:windows "$tests" | tee "$work/nunit.out" || status=$?
if grep -q '^Tests run: 0,' "$work/nunit.out"; then
  echo "NUnit ran no test from $tests"
  exit 1
fi
exit "$status"
