#!/usr/bin/env bash
# The zip for Windows users: exactly the files its README lists, in one
# folder; the DLL, the header and the .NET assembly those of the build; the
# import libraries name the fifty functions; the DLL imports only Windows'
# own DLLs; and a CMake project finds the library through the zip's package
# configuration and links a program with it.
#   zip_test.sh ZIP DLL ASSEMBLY SOURCE_DIR NM OBJDUMP KORVEX(ON|OFF) VERSION
# (VERSION: MAJOR.MINOR, the version the CMake project asks for)
set -euo pipefail
zip=$1 dll=$2 assembly=$3 source=$4 nm=$5 objdump=$6 korvex=$7 version=$8
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$zip" ] || { echo "no zip at $zip: scripts/build-windows.sh makes it"; exit 1; }
work=$(mktemp -d /tmp/tq_zip_XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

top=$(basename "$zip" .zip)
expected=(LICENSE.txt README.txt TQ_PlcLink.def TQ_PlcLink.dll TQ_PlcLink.h TQ_PlcLink.lib
          TQ_PlcLinkConfig.cmake TQ_PlcLinkConfigVersion.cmake TqPlcLink.dll TqPlcLink.xml
          libTQ_PlcLink.dll.a)
[ "$korvex" = ON ] && expected+=(Korvex.exe)
listing=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
want=$(printf "$top/%s\n" "${expected[@]}" | sort)
[ "$listing" = "$want" ] || { fail "the zip holds:"; diff <(echo "$want") <(echo "$listing") || true; }
unzip -q "$zip" -d "$work"
dir=$work/$top

cmp "$dir/TQ_PlcLink.dll" "$dll" || fail "the zip's DLL is not the build's"
cmp "$dir/TQ_PlcLink.h" "$source/lib/TQ_PlcLink.h" || fail "the zip's header is not the source's"
cmp "$dir/TqPlcLink.dll" "$assembly" || fail "the zip's .NET assembly is not the build's"
# A tool's whole output is read before it is searched: grep -q at the end of
# a pipe stops reading at its match, and under pipefail the tool, still
# writing, then fails on the closed pipe.
kind=$(file "$dir/TqPlcLink.dll")
grep -q 'Mono/.Net assembly' <<<"$kind" || fail "TqPlcLink.dll is no .NET assembly"
grep -q 'TQ_PlcLink.lib' "$dir/README.txt" && grep -q 'TqPlcLink.dll' "$dir/README.txt" ||
  fail "the README says nothing of the import library or the .NET assembly"

"$here/import_library_test.sh" "$nm" "$dir/TQ_PlcLink.lib" "$source/lib/TQ_PlcLink.def" "$dir/TQ_PlcLink.dll" ||
  fail "TQ_PlcLink.lib"
mingw=$("$nm" "$dir/libTQ_PlcLink.dll.a" | sed -n 's/^.* I __imp_//p' | sort)
exports=$(sed -n '/^EXPORTS/,$p' "$source/lib/TQ_PlcLink.def" | sed '1d; s/[[:space:]]//g; /^;/d; /^$/d' | sort)
[ "$mingw" = "$exports" ] || fail "libTQ_PlcLink.dll.a does not name the fifty functions"
"$here/dll_imports_test.sh" "$objdump" "$dir/TQ_PlcLink.dll" || fail "the zip's DLL imports"

# The package configuration, from a mingw-w64 CMake project.
cmake -S "$here/cmake_consumer" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
  -DTQ_PlcLink_DIR="$dir" -DCONSUMER_SOURCE="$here/consumer.c" \
  -DTQ_EXPECTED_MAJOR="${version%%.*}" -DTQ_EXPECTED_MINOR="${version#*.}" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the CMake consumer"; }
if [ -f "$work/consumer/consumer.exe" ]; then
  headers=$("$objdump" -p "$work/consumer/consumer.exe")
  grep -q 'DLL Name: TQ_PlcLink.dll' <<<"$headers" || fail "the CMake consumer does not import TQ_PlcLink.dll"
fi
[ "$status" -eq 0 ] && echo "the zip holds ${#expected[@]} files, as it should"
exit "$status"
