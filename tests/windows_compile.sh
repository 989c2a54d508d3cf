#!/usr/bin/env bash
# Compiles the library's sources as the 64-bit Windows build does (mingw-w64,
# Win32 locks and sleep, 56-byte record, "\\.\" serial names), so that the
# Windows-only paths and their layout checks keep compiling. libmodbus's own
# headers stand in for the Windows ones; nothing is linked. Arguments: the
# library's source folder and its build folder (the configured headers).
set -euo pipefail
lib=$1
generated=$2
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$cxx" ]; then
  echo "mingw-w64 is not installed"
  exit 77
fi
modbus=$(pkg-config --variable=includedir libmodbus)/modbus
for source in comm_layer.cpp kx5_io_func.cpp kx5_motion_ctrl.cpp version.cpp AppIntf/src/platform.cpp; do
  "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -DTQ_PLCLINK_BUILD \
    -I"$lib" -I"$generated" -I"$modbus" "$lib/$source"
  echo "ok  $source"
done
