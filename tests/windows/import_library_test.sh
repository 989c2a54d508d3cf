#!/usr/bin/env bash
# TQ_PlcLink.lib, the import library for Visual C++: it names exactly the
# fifty functions of the module-definition file, each as the function and its
# __imp_ pointer, all of TQ_PlcLink.dll; and a program linked with it by the
# MSVC-compatible lld-link (for the MSVC ABI, without a C run-time) runs
# under wine and reaches the DLL.
#   import_library_test.sh NM LIB DEF DLL [VERSION CLANG LLD_LINK WINE_RUN...]
# (VERSION: MAJOR.MINOR, the version the program expects of the DLL)
set -euo pipefail
nm=$1 lib=$2 def=$3 dll=$4
shift 4
status=0

exports=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d; s/[[:space:]]//g; /^;/d; /^$/d' | sort)
[ "$(wc -l <<<"$exports")" -eq 50 ] || { echo "the .def file does not list fifty names"; exit 1; }
symbols=$("$nm" "$lib" | awk '$2 == "T" { print $3 }' | sort)
functions=$(grep -v '^__imp_' <<<"$symbols" || true)
pointers=$(sed -n 's/^__imp_//p' <<<"$symbols")
for what in functions pointers; do
  if [ "${!what}" != "$exports" ]; then
    echo "the import library's $what differ from the .def file's exports:"
    diff <(echo "$exports") <(echo "${!what}") || true
    status=1
  fi
done
members=$(ar t "$lib" | sort -u)
[ "$members" = TQ_PlcLink.dll ] || { echo "import library members: $members"; status=1; }

if [ $# -ge 4 ]; then
  version=$1 clang=$2 lld_link=$3
  shift 3
  work=$(mktemp -d /tmp/tq_msvc_probe_XXXXXX)
  trap 'rm -rf "$work"' EXIT
  "$clang" --target=x86_64-pc-windows-msvc -ffreestanding -O1 \
    -DTQ_EXPECTED_MAJOR="${version%%.*}" -DTQ_EXPECTED_MINOR="${version#*.}" \
    -c "$(dirname "$0")/msvc_probe.c" -o "$work/probe.obj"
  "$lld_link" /nologo /entry:probe /subsystem:console /nodefaultlib /out:"$work/probe.exe" "$work/probe.obj" "$lib"
  cp "$dll" "$work/"
  if ! (cd "$work" && "$@" probe.exe); then
    echo "the program linked with the import library did not reach the DLL"
    status=1
  fi
fi
[ "$status" -eq 0 ] && echo "the import library names the fifty functions of TQ_PlcLink.dll"
exit "$status"
