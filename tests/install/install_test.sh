#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds callers against it
# the two ways a user would: find_package(TQ_PlcLink) and pkg-config, whose
# paths are the prefix's own. The installed tqctl and tq_demo run from the
# prefix with nothing set. Also checks what the two shipped objects leave to
# be resolved at link time.
#   install_test.sh BUILD_DIR VERSION   (VERSION: MAJOR.MINOR, the project's)
set -euo pipefail
build=$1 version=$2
# The version the callers expect, as their compiler and CMake are told it.
expected=(-DTQ_EXPECTED_MAJOR="${version%%.*}" -DTQ_EXPECTED_MINOR="${version#*.}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name libTQ_PlcLink.so -printf '%h\n' | head -n 1)
test -f "$work/prefix/include/TQ_PlcLink.h"
test -f "$libdir/comm_layer.o"
test -f "$libdir/kx5_motion_ctrl.o"
# A caller of the installed tree finds the public header and no internal one.
"$here/../header/include_boundary_test.sh" cc "$work/prefix/include"

cmake -S "$here" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" "${expected[@]}" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/tq_consumer"

PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists TQ_PlcLink
for variable in includedir:include libdir:${libdir#"$work/prefix/"}; do
  value=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable="${variable%%:*}" TQ_PlcLink)
  test "$value" = "$work/prefix/${variable#*:}" ||
    { echo "pkg-config ${variable%%:*} is $value, not $work/prefix/${variable#*:}"; exit 1; }
done
cc -o "$work/consumer_pc" "${expected[@]}" "$here/consumer.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs TQ_PlcLink)
LD_LIBRARY_PATH="$libdir" "$work/consumer_pc"

# The programs find the library through their run path, relative to
# themselves: with LD_LIBRARY_PATH empty, from the prefix, not from anywhere
# else on the machine.
for program in tqctl tq_demo; do
  loaded=$(LD_LIBRARY_PATH= ldd "$work/prefix/bin/$program" | sed -n 's/.*libTQ_PlcLink\.so => \(.*\) (.*/\1/p')
  test -n "$loaded" && test "$(readlink -f "$loaded")" = "$(readlink -f "$libdir/libTQ_PlcLink.so")" ||
    { echo "$program loads '$loaded', not the prefix's library"; exit 1; }
done
tqctl_version=$(LD_LIBRARY_PATH= "$work/prefix/bin/tqctl" --version) || { echo "tqctl --version from the prefix fails"; exit 1; }
grep -qwF "$version" <<<"$tqctl_version" || { echo "tqctl --version from the prefix: $tqctl_version"; exit 1; }

undefined() { nm -u "$1" | awk '{print $2}'; }
for symbol in modbus_new_tcp modbus_new_rtu modbus_set_slave modbus_free cl_link_connect cl_link_disconnect \
              cl_lock_init cl_lock_run plat_static_lock plat_wakeup_send; do
  undefined "$libdir/comm_layer.o" | grep -qx "$symbol" || { echo "comm_layer.o does not leave $symbol open"; exit 1; }
done
for symbol in TQ_ReadBits_M TQ_WriteBits_M TQ_ReadWord_D TQ_ReadWord_R TQ_WriteWord_R plat_sleepms; do
  undefined "$libdir/kx5_motion_ctrl.o" | grep -qx "$symbol" || { echo "kx5_motion_ctrl.o does not leave $symbol open"; exit 1; }
done
if undefined "$libdir/kx5_motion_ctrl.o" | grep -q '^modbus_'; then
  echo "kx5_motion_ctrl.o reaches libmodbus directly"; exit 1
fi
echo "installed library found by CMake and pkg-config, tqctl runs from the prefix ($tqctl_version); objects leave the expected symbols open"
