#!/usr/bin/env bash
# Makes the Debian packages from the build tree and tests them as a user
# gets them:
#   package_test.sh BUILD_DIR CONSUMER_DIR
# lintian accepts each (no error, no warning but the overridden ones); their
# control fields and contents are what each is for; unpacked into a scratch
# root, and using only what the packages hold: a caller built through the
# CMake package and through pkg-config, the packaged tqctl reading from the
# packaged tq_sim, tqplclink imported from the packaged files and reading
# too, the manual pages rendered without a warning and following the
# programs' help and the header (a page for each of its functions, listed
# by man -k), and the bash completion offering the commands.
set -euo pipefail
build=$1
consumer=$2   # folder with the caller's sources (consumer.c, CMakeLists.txt)
here=$(cd "$(dirname "$0")" && pwd)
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
packages="libtq-plclink libtq-plclink-dev tq-plclink-tools python3-tqplclink tq-plclink-gateway"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The version the caller expects, as its compiler and CMake are told it.
minor=${version#*.}
expected=(-DTQ_EXPECTED_MAJOR="${version%%.*}" -DTQ_EXPECTED_MINOR="${minor%%.*}")
deb() { ls "$work/pkg/$1_${version}_"*.deb; }
for package in $packages; do
  test -f "$(deb $package)" || fail "no package $package (made: $(ls "$work/pkg"))"
done
test "$(ls "$work"/pkg/*.deb | wc -l)" -eq 5 || fail "more packages than the five: $(ls "$work/pkg")"

# lintian as a Debian maintainer runs it: errors and warnings fail.
lintian --fail-on error,warning "$work"/pkg/*.deb >"$work/lintian.log" 2>&1 ||
  { grep -v '^running with root privileges' "$work/lintian.log"; fail "lintian reports the above"; }

# Control fields: what each package needs from the others and from Debian.
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
has() { field "$1" "$2" | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$3" || fail "$1 $2: $(field "$1" "$2"), without $3"; }
has libtq-plclink-dev Depends "libtq-plclink (= $version)"
has libtq-plclink-dev Depends "libmodbus-dev"
has tq-plclink-tools Depends "libtq-plclink (= $version)"
has python3-tqplclink Depends "libtq-plclink (= $version)"
has python3-tqplclink Architecture all
has tq-plclink-gateway Depends "libtq-plclink (= $version)"
for library in libmosquitto1 libyaml-cpp; do
  field tq-plclink-gateway Depends | grep -q "$library" || fail "tq-plclink-gateway does not depend on $library"
done
field libtq-plclink Depends | grep -q 'libmodbus5' || fail "libtq-plclink does not depend on libmodbus5"
# tq_sim serves its web page with cpp-httplib's shared library.
field tq-plclink-tools Depends | grep -q 'libcpp-httplib' ||
  fail "tq-plclink-tools does not depend on libcpp-httplib"
dpkg-deb --ctrl-tarfile "$(deb libtq-plclink)" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "libtq-plclink has no ldconfig trigger"
changelog_version=$(dpkg-deb --fsys-tarfile "$(deb libtq-plclink)" |
  tar -xO ./usr/share/doc/libtq-plclink/changelog.gz | gunzip | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
test "$changelog_version" = "$version" || fail "the changelog's last entry is $changelog_version, the packages $version"

# Contents: each file in the package it belongs to, and nowhere else.
for package in $packages; do
  dpkg-deb -c "$(deb $package)" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sed "s|^|$package |"
done >"$work/contents"
holds() {
  local package=$1 file
  shift
  for file in "$@"; do
    grep -qxF "$package $file" "$work/contents" || fail "$package does not hold $file"
  done
}
lib=/usr/lib/$triplet
holds libtq-plclink $lib/libTQ_PlcLink.so /usr/share/lintian/overrides/libtq-plclink
holds libtq-plclink-dev /usr/include/TQ_PlcLink.h $lib/pkgconfig/TQ_PlcLink.pc \
  $lib/cmake/TQ_PlcLink/TQ_PlcLinkConfig.cmake $lib/comm_layer.o $lib/kx5_motion_ctrl.o \
  /usr/share/man/man3/TQ_PlcLink.3.gz /usr/share/man/man3/TQ_ReadWord_D.3.gz /usr/share/man/man3/TQ_WriteWord_RD.3.gz
holds tq-plclink-tools /usr/bin/tqctl /usr/bin/tq_sim /usr/share/man/man1/tqctl.1.gz \
  /usr/share/man/man1/tq_sim.1.gz /usr/share/bash-completion/completions/tqctl \
  /usr/share/bash-completion/completions/tq_sim /usr/share/doc/tq-plclink-tools/tq_sim.md
holds tq-plclink-gateway /usr/sbin/tq_gateway /usr/share/man/man8/tq_gateway.8.gz \
  /usr/share/doc/tq-plclink-gateway/examples/gateway.yaml /usr/lib/systemd/system/tq-gateway.service
holds python3-tqplclink /usr/lib/python3/dist-packages/tqplclink/__init__.py \
  /usr/lib/python3/dist-packages/tqplclink/_header.py /usr/lib/python3/dist-packages/tqplclink/py.typed
for package in $packages; do
  holds $package /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz
done
duplicates=$(awk '{print $2}' "$work/contents" | grep -v '^/usr/share/doc/' | sort | uniq -d)
test -z "$duplicates" || fail "in two packages: $duplicates"
if grep -E ' /usr/bin/(tq_demo|tq_api_test)$' "$work/contents"; then fail "the demo or the panel is packaged"; fi

for package in $packages; do
  dpkg-deb -x "$(deb $package)" "$work/root"
done
usr=$work/root/usr
library=$usr/lib/$triplet/libTQ_PlcLink.so
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
test -n "$soname" || fail "the shared object has no soname"
test -e "$usr/lib/$triplet/$soname" || fail "no $soname in the package"

# The pkg-config file names /usr plainly; used from the scratch root with
# its prefix moved there. libmodbus's cflags come through Requires.private,
# which is why libtq-plclink-dev depends on libmodbus-dev.
pc() { PKG_CONFIG_PATH="$usr/lib/$triplet/pkgconfig" pkg-config "$@" TQ_PlcLink; }
test "$(pc --variable=includedir)" = /usr/include || fail "pkg-config includedir: $(pc --variable=includedir)"
test "$(pc --variable=libdir)" = "$lib" || fail "pkg-config libdir: $(pc --variable=libdir)"
pc --cflags --libs >/dev/null || fail "pkg-config --cflags --libs TQ_PlcLink fails"
cc -o "$work/consumer_pc" "${expected[@]}" "$consumer/consumer.c" $(pc --define-variable=prefix="$usr" --cflags --libs)
readelf -d "$work/consumer_pc" | grep -q "NEEDED.*\[$soname\]" || fail "the caller does not need $soname"
LD_LIBRARY_PATH=$usr/lib/$triplet "$work/consumer_pc"
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$usr" "${expected[@]}" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$usr/lib/$triplet "$work/consumer/tq_consumer"

# The packaged programs: tqctl finds the packaged library by its run path,
# with nothing set.
loaded=$(env -u LD_LIBRARY_PATH ldd "$usr/bin/tqctl" | sed -n 's/.*libTQ_PlcLink\.so => \(.*\) (.*/\1/p')
test "$(readlink -f "$loaded")" = "$(readlink -f "$library")" || fail "the packaged tqctl loads '$loaded'"
"$usr/bin/tq_sim" --port 0 >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do
  grep -q '^listening on' "$work/sim.log" && break
  sleep 0.05
done
where=$(sed -n 's/^listening on //p' "$work/sim.log")
test -n "$where" || { cat "$work/sim.log"; fail "the packaged tq_sim did not start"; }
read_count=$(env -u LD_LIBRARY_PATH "$usr/bin/tqctl" --tcp "$where" get D8507)
test "$read_count" = "D8507 = 4" || fail "the packaged tqctl read '$read_count' for D8507"
# The packaged gateway, on the packaged library, accepts its packaged example
# and names the unit's program.
loaded=$(env -u LD_LIBRARY_PATH ldd "$usr/sbin/tq_gateway" | sed -n 's/.*libTQ_PlcLink\.so => \(.*\) (.*/\1/p')
test "$(readlink -f "$loaded")" = "$(readlink -f "$library")" || fail "the packaged tq_gateway loads '$loaded'"
env -u LD_LIBRARY_PATH "$usr/sbin/tq_gateway" --check \
  --config "$usr/share/doc/tq-plclink-gateway/examples/gateway.yaml" >"$work/check.log" ||
  { cat "$work/check.log"; fail "the packaged example configuration is refused"; }
grep -qx 'ExecStart=/usr/sbin/tq_gateway --config /etc/tq_gateway/gateway.yaml' \
  "$usr/lib/systemd/system/tq-gateway.service" || fail "the unit does not start the packaged program"

# tqplclink from the packaged files, the library found on the library path
# as the system's loader would find it (here the scratch root's folder), no
# TQ_PLCLINK_LIBRARY set.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
env -u TQ_PLCLINK_LIBRARY LD_LIBRARY_PATH="$usr/lib/$triplet" \
  "$python" -I - "$usr/lib/python3/dist-packages" "$library" "${where%:*}" "${where##*:}" <<'PYTHON' ||
import os, sys
packages, library, host, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, packages)
import tqplclink
assert tqplclink.__file__.startswith(packages), tqplclink.__file__
with tqplclink.open_tcp(host, port, unit=1) as plc:
    count = plc.read("D8507", 1)
assert count == [4], count
assert os.path.realpath(library) in open("/proc/self/maps").read(), "not the packaged library"
print("tqplclink from %s read D8507 = %d" % (os.path.dirname(tqplclink.__file__), count[0]))
PYTHON
  fail "tqplclink from the package"

# A document the packaged manual pages send the reader to is in a package:
# named by its installed path, never by a path in the source tree.
for page in "$usr"/share/man/man1/*.gz "$usr"/share/man/man3/*.gz; do
  for named in $(MANWIDTH=1000 man -l "$page" 2>/dev/null | sed 's/.\x08//g' |
                 grep -oE '[A-Za-z0-9_./-]+\.md\b' | sort -u); do
    case $named in
      /*) grep -q " $named\$" "$work/contents" || fail "$(basename "$page") names $named, which no package holds" ;;
      */*) fail "$(basename "$page") names $named, a file of the source tree" ;;
    esac
  done
done

# The packaged manual pages and completion.
mkdir -p "$work/man"
cp "$usr"/share/man/man1/*.gz "$usr"/share/man/man3/*.gz "$usr"/share/man/man8/*.gz "$work/man/"
"$python" "$here/manual_pages_test.py" "$work/man" "$usr/bin/tqctl" "$usr/bin/tq_sim" "$usr/sbin/tq_gateway" \
  "$usr/include/TQ_PlcLink.h"
# Section 3 as packaged: the pages follow the packaged header and every
# function's name opens its family's page; once mandb has indexed the root,
# man -k lists every function.
"$python" "$here/../doc/reference_pages_test.py" "$usr/share/man/man3" "$usr/include/TQ_PlcLink.h"
mandb -q -u "$usr/share/man" >"$work/mandb.log" 2>&1 || { cat "$work/mandb.log"; fail "mandb cannot index the packaged pages"; }
man -M "$usr/share/man" -k '^(TQ|VER)_' >"$work/apropos" || fail "man -k finds no TQ_ page"
for function in $(sed -n 's/^TQ_API [a-z0-9_]* *\([A-Za-z0-9_]*\)(.*/\1/p' "$usr/include/TQ_PlcLink.h"); do
  grep -q "^$function (3) " "$work/apropos" || { cat "$work/apropos"; fail "man -k does not list $function"; }
done
MANWIDTH=80 man -M "$usr/share/man" TQ_ReadWord_C32 2>/dev/null | grep -q '^ *TQ_ReadWord_D, *TQ_ReadWord_R' ||
  fail "man TQ_ReadWord_C32 does not open the word calls' page"
bash "$here/completion_test.sh" "$usr/share/bash-completion/completions/tqctl" "$usr/bin/tqctl" "$usr/bin/tq_sim"
# bash-completion finds them where the package puts them, by the program's name.
for program in tqctl tq_sim; do
  XDG_DATA_DIRS=$usr/share bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion && __load_completion "$1" && complete -p "$1"' \
    sh "$program" >/dev/null || fail "bash-completion does not load the packaged completion of $program"
done
# Left where the README's install lines take them from.
cp "$work"/pkg/*.deb "$build/"
echo "packages $(cd "$work/pkg" && echo *.deb) in $build: lintian clean, $soname; callers built and run from the scratch root"
