#!/usr/bin/env bash
# The DLL imports nothing but Windows' own DLLs: libmodbus, the C++ run-time,
# libgcc and the threads library are linked in.
#   dll_imports_test.sh OBJDUMP DLL
set -euo pipefail
objdump=$1 dll=$2
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
echo "imports:" $imports
[ -n "$imports" ] || { echo "no import table read"; exit 1; }
status=0
while read -r name; do
  case "${name,,}" in
    kernel32.dll | msvcrt.dll | ws2_32.dll | advapi32.dll | user32.dll | ntdll.dll | api-ms-win-*) ;;
    *) echo "not a system DLL: $name"; status=1 ;;
  esac
done <<<"$imports"
exit "$status"
