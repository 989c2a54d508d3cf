#!/usr/bin/env bash
# The DLL's export table holds exactly the functions the header declares,
# each by its undecorated name, and the module-definition file names the same.
#   dll_exports_test.sh OBJDUMP DLL HEADER DEF
set -euo pipefail
objdump=$1 dll=$2 header=$3 def=$4
declared=$(grep -o '^TQ_API [^(]*(' "$header" | sed 's/($//; s/.*[ *]//' | sort)
exported=$("$objdump" -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
listed=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d; s/;.*//' | awk 'NF {print $1}' | sort)
status=0
count=$(printf '%s\n' "$declared" | grep -c .)
echo "declared in the header: $count"
if [ "$count" -ne 50 ]; then
  echo "the header declares $count functions, not fifty"
  status=1
fi
if [ "$exported" != "$declared" ]; then
  echo "export table and header differ (< exported, > declared):"
  diff <(printf '%s\n' "$exported") <(printf '%s\n' "$declared") || true
  status=1
fi
if [ "$listed" != "$declared" ]; then
  echo "module-definition file and header differ (< listed, > declared):"
  diff <(printf '%s\n' "$listed") <(printf '%s\n' "$declared") || true
  status=1
fi
# Exported by name: every entry of the address table has its name.
entries=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' | head -n 1)
if [ $((16#${entries:-0})) -ne "$count" ]; then
  echo "the export address table has $((16#${entries:-0})) entries for $count names"
  status=1
fi
[ "$status" -ne 0 ] || echo "exported by name, undecorated: $count"
exit "$status"
