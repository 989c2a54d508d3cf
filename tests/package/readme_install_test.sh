#!/usr/bin/env bash
# Runs the README's install lines (the sh block of "From the Debian
# packages") as written, from the top of the tree, on the packages that
# .ci/package left in build/:
#   readme_install_test.sh TREE
# In a network namespace of its own with only a loopback link, so that its
# simulator's fixed port 1502 meets no other; the packages it installed are
# purged afterwards, those installed before are left as they were. Needs
# root or sudo, as the lines themselves do.
set -euo pipefail
tree=$(cd "$1" && pwd)
fail() { echo "README install lines: $*" >&2; exit 1; }
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

lines=$(awk '/^### From the Debian packages$/ { found = 1; next }
             found && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$tree/README.md")
test -n "$lines" || fail "no sh block under 'From the Debian packages' in README.md"

packages=(libtq-plclink libtq-plclink-dev tq-plclink-tools python3-tqplclink tq-plclink-gateway)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
ours=()
for package in "${packages[@]}"; do
  installed "$package" || ours+=("$package")
done
work=$(mktemp -d)
cleanup() {
  if [ ${#ours[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get purge -y -q "${ours[@]}" \
      >"$work/purge.log" 2>&1 || cat "$work/purge.log" >&2
  fi
  rm -f "$tree/build/sim.out"
  rm -rf "$work"
}
trap cleanup EXIT

# What the lines start in the background ends with them, also when one fails.
script="trap 'kill \$(jobs -p) 2>/dev/null || true' EXIT
set -e
$lines"
status=0
timeout 300 "${as_root[@]}" unshare -n bash -c 'ip link set lo up && cd "$1" && bash -c "$2"' \
  sh "$tree" "$script" </dev/null >"$work/out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/out" >&2
  fail "they exit $status, run as written:
$lines"
fi
for package in "${packages[@]}"; do
  installed "$package" || fail "$package is not installed after them"
done
shows() {  # PATTERN WHAT: a line of their output matches PATTERN
  grep -qE -- "$1" "$work/out" || { cat "$work/out" >&2; fail "$2, in the output above"; }
}
shows '^-I/usr/include/modbus -lTQ_PlcLink *$' "pkg-config gave no -I/usr/include/modbus -lTQ_PlcLink"
shows '^TQCTL\(1\) ' "man tqctl showed no page"
shows '^D8507 = 4$' "tqctl did not read D8507 = 4"
shows '^\[4\]$' "Python did not read [4]"
shows 'gateway\.yaml: good$' "tq_gateway did not accept its example configuration"
echo "README install lines: the five packages installed from build/, used and purged"
