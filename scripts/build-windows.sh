#!/usr/bin/env bash
# Cross-builds the Windows configuration of the project into build/windows/:
# TQ_PlcLink.dll (libmodbus and the C/C++ run-times linked in statically),
# everything else the Windows configuration builds (its tests too, with the
# Linux simulator they run against in build/windows/host/), and the folder a
# Windows user gets, build/windows/dist/.
#
#   bash scripts/build-windows.sh
#
# It installs what the cross build needs from Debian's packages and builds
# libmodbus for Windows from Debian's own libmodbus source package, once: the
# result is kept under build/windows/deps/ and reused by later builds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
deps=$out/deps
jobs=${TQ_JOBS:-4}
triplet=x86_64-w64-mingw32

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

packages=(
  build-essential cmake pkg-config dpkg-dev autoconf automake libtool libmodbus-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 googletest socat
  # The .NET binding and its tests (mono), the import library for Visual C++
  # and the program linked with it (llvm), and the zip.
  mono-mcs mono-runtime libnunit-cil-dev nunit-console libmono-system-web-extensions4.0-cil
  python3 llvm-14 clang-14 lld-14 zip unzip file
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get update -o DPkg::Lock::Timeout=120
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=120 "${missing[@]}"
fi

# Source packages come from the same archive as the binary ones: a deb-src
# twin of every deb entry of the machine's apt sources.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/tq-deb-src.sources
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
     grep -qs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list; then
    return 0
  fi
  local tmp
  tmp=$(mktemp)
  local found=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -n 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/; p' "$f" >>"$tmp"
    echo >>"$tmp"
    found=1
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$tmp.list"
    [ -s "$tmp.list" ] && "${as_root[@]}" cp "$tmp.list" /etc/apt/sources.list.d/tq-deb-src.list && found=1
    rm -f "$tmp.list"
  fi
  [ "$found" -eq 1 ] && [ -s "$tmp" ] && "${as_root[@]}" cp "$tmp" "$list"
  rm -f "$tmp"
  "${as_root[@]}" apt-get update -o DPkg::Lock::Timeout=120
}

# libmodbus for Windows, static, into $deps (skipped when already there).
build_libmodbus() {
  if [ -f "$deps/lib/libmodbus.a" ] && [ -f "$deps/lib/pkgconfig/libmodbus.pc" ]; then
    return 0
  fi
  ensure_deb_src
  local src=$out/libmodbus-src
  rm -rf "$src"
  mkdir -p "$src"
  (cd "$src" && apt-get source --download-only libmodbus >/dev/null &&
     dpkg-source -x --no-check ./libmodbus_*.dsc tree >/dev/null)
  (
    cd "$src/tree"
    autoreconf -fi >/dev/null 2>&1
    ./configure --host=$triplet --prefix="$deps" \
      CC=$triplet-gcc-posix \
      --enable-static --disable-shared --disable-tests --without-documentation >/dev/null
    make -j"$jobs" >/dev/null
    make install >/dev/null
  )
  rm -rf "$src"
}

build_libmodbus

# The Windows tests run under wine against the Linux simulator, built here.
host=$out/host
cmake -S "$root" -B "$host" -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_PANEL_QT=OFF -DTQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$host" -j "$jobs" --target tq_sim
# The Linux library too: a .NET program built against the zip's assembly runs
# under mono with it.
cmake --build "$host" -j "$jobs" --target TQ_PlcLink

cmake -S "$root" -B "$out" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTQ_WINDOWS_DEPS="$deps" -DTQ_HOST_SIM="$host/sim/tq_sim" >/dev/null
cmake --build "$out" -j "$jobs"

# The folder a Windows user gets (the build fills it with the library's
# files), with the Windows panel beside them when the build made it.
dist=$out/dist
korvex=$(find "$out" -path "$dist" -prune -o -name Korvex.exe -type f -print | head -n 1)
[ -z "$korvex" ] || cp "$korvex" "$dist/"

# One zip for Windows users: the folder's files in one folder of the zip's
# own name (the build names the zip).
zip_path=$(sed -n 's/^TQ_WINDOWS_ZIP:INTERNAL=//p' "$out/CMakeCache.txt")
stage=$(mktemp -d)
cp -r "$dist" "$stage/$(basename "$zip_path" .zip)"
rm -f "$zip_path"
(cd "$stage" && zip -qrX "$zip_path" .)
rm -rf "$stage"
echo "Windows zip: $zip_path"
echo "Windows build: $dist"
ls -l "$dist"
