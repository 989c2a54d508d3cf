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
exec "$(dirname "$0")/../dotnet/nunit_run.sh" "$tests" -include:windows
