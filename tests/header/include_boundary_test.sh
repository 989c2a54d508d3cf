#!/usr/bin/env bash
# A caller compiled against the library's include directories (as the
# library's target or the installed tree gives them) finds the public header
# and none of the internal ones, and each directory of the library's own
# holds the public header alone.
#
#   include_boundary_test.sh COMPILER 'DIR[;DIR...]'
set -euo pipefail
compiler=$1
IFS=';' read -r -a listed <<<"$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

includes=()
for dir in "${listed[@]}"; do
  [ -n "$dir" ] || continue
  includes+=("-I$dir")
  held=$(cd "$dir" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
  [ "$held" = "TQ_PlcLink.h " ] || { echo "FAIL $dir holds: $held"; exit 1; }
done
[ ${#includes[@]} -gt 0 ] || { echo "FAIL no include directory given"; exit 1; }

failed=0
# header, and whether a caller finds it
while read -r header found; do
  printf '#include "%s"\nint main(void) { return 0; }\n' "$header" >"$work/caller.c"
  if "$compiler" -x c -fsyntax-only "${includes[@]}" "$work/caller.c" >"$work/out" 2>&1; then
    outcome=found
  elif grep -Eq "$header(: No such file or directory|' file not found)" "$work/out"; then
    outcome=missing
  else
    outcome=error
  fi
  if [ "$outcome" = "$found" ]; then
    echo "ok   $header: $outcome"
  else
    echo "FAIL $header: $outcome, expected $found"
    cat "$work/out"
    failed=1
  fi
done <<'CASES'
TQ_PlcLink.h found
comm_layer.h missing
kx5_io_func.h missing
link_io.h missing
fair_lock.h missing
AppIntf/src/platform.h missing
tq_version.h missing
CASES
exit "$failed"
