#!/usr/bin/env bash
# Compiles a caller of the public header as every language it is meant for:
# C89/C90, C99, C11 and C++98/C++11/C++17, each with -pedantic -Werror, with
# the GNU and Clang compilers and, where installed, mingw-w64 for Windows. A
# second translation unit includes the header without using it, so that an
# unused definition in it cannot warn either.
set -euo pipefail
lib=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
warn=(-pedantic -Werror -Wall -Wextra)
failed=0

check() {  # compiler, language (c or c++), standard
  local compiler=$1 language=$2 standard=$3
  if ! command -v "$compiler" >/dev/null; then
    echo "skip $compiler (not installed)"
    return
  fi
  if "$compiler" -x "$language" -std="$standard" "${warn[@]}" -I"$lib" \
       -c "$here/header_check.c" -o "$work/main.o" &&
     "$compiler" -x "$language" -std="$standard" "${warn[@]}" -I"$lib" \
       -DTQ_HEADER_ONLY_INCLUDED -c "$here/header_check.c" -o "$work/other.o" &&
     "$compiler" "$work/main.o" "$work/other.o" -o "$work/caller"; then
    echo "ok   $compiler -std=$standard"
  else
    echo "FAIL $compiler -std=$standard"
    failed=1
  fi
}

clang=$(command -v clang || command -v clang-14 || echo clang)
clangxx=$(command -v clang++ || command -v clang++-14 || echo clang++)
for cc in gcc "$clang" x86_64-w64-mingw32-gcc-posix; do
  for standard in c89 c90 c99 c11; do
    check "$cc" c "$standard"
  done
done
for cxx in g++ "$clangxx" x86_64-w64-mingw32-g++-posix; do
  for standard in c++98 c++11 c++17; do
    check "$cxx" c++ "$standard"
  done
done
exit "$failed"
