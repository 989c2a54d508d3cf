#!/usr/bin/env bash
# Makes the Debian package from the build tree, unpacks it into a scratch
# folder and uses only what it holds: the soname link and the dependency on
# libmodbus, a caller built through the CMake package and through
# pkg-config, and the packaged tqctl reading from the packaged tq_sim.
set -euo pipefail
build=$1
consumer=$2   # folder with the caller's sources (consumer.c, CMakeLists.txt)
work=$(mktemp -d)
sim=
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr

dpkg-deb -f "$deb" Depends | grep -q 'libmodbus5' || fail "no dependency on libmodbus5"
dpkg-deb -f "$deb" Depends | grep -q 'libcpp-httplib' || fail "no dependency on libcpp-httplib (tq_sim)"
for f in bin/tqctl bin/tq_sim include/TQ_PlcLink.h lib/pkgconfig/TQ_PlcLink.pc \
         lib/cmake/TQ_PlcLink/TQ_PlcLinkConfig.cmake lib/libTQ_PlcLink.so; do
  test -e "$usr/$f" || fail "$f is not in the package"
done
for f in bin/tq_demo bin/tq_api_test; do
  test ! -e "$usr/$f" || fail "$f should not be in the package"
done
lib=$(readlink -f "$usr/lib/libTQ_PlcLink.so")
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
test -n "$soname" || fail "the shared object has no soname"
test "$(readlink -f "$usr/lib/$soname")" = "$lib" || fail "no $soname link to $(basename "$lib")"

export LD_LIBRARY_PATH=$usr/lib
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/tq_consumer"
cc -o "$work/consumer_pc" "$consumer/consumer.c" \
  $(PKG_CONFIG_PATH="$usr/lib/pkgconfig" pkg-config --cflags --libs TQ_PlcLink)
"$work/consumer_pc"
readelf -d "$work/consumer_pc" | grep -q "NEEDED.*\[$soname\]" || fail "the caller does not need $soname"

"$usr/bin/tq_sim" --port 0 >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do
  grep -q '^listening on' "$work/sim.log" && break
  sleep 0.05
done
where=$(sed -n 's/^listening on //p' "$work/sim.log")
test -n "$where" || { cat "$work/sim.log"; fail "the packaged tq_sim did not start"; }
test "$("$usr/bin/tqctl" --tcp "$where" get D8507)" = "D8507 = 4" || fail "the packaged tqctl did not read D8507"
echo "package $(basename "$deb"): $soname, Depends: $(dpkg-deb -f "$deb" Depends); callers built and run"
