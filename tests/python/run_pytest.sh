#!/usr/bin/env bash
# Installs the Python package tqplclink the way a user does, into a fresh
# virtual environment under the build folder, and runs its tests there
# against the freshly built library and simulator.
#   run_pytest.sh SOURCE_DIR BUILD_DIR LIBRARY TQ_SIM SANITIZE C_COMPILER
# Exits 77 (skipped) only in a sanitizer build whose library plain Python
# cannot load even with the sanitizer runtimes preloaded.
set -euo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
source_dir=$(absolute "$1") build_dir=$(absolute "$2") library=$(absolute "$3")
simulator=$(absolute "$4") sanitize=$5 compiler=$6
here=$(cd "$(dirname "$0")" && pwd)
work=$build_dir/python

# Debian's interpreter: its python3-venv, -pip, -setuptools and -pytest.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)

rm -rf "$work"
mkdir -p "$work"
# A copy of the package source, so that building it writes nothing into
# the source tree.
cp -r "$source_dir/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info "$work/src/tqplclink/_header.py"
"$python" -m venv --system-site-packages "$work/venv"
TQ_PLCLINK_HEADER=$source_dir/lib/TQ_PlcLink.h \
  "$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$work/src"

loads() { "$work/venv/bin/python" -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1])' "$library" 2>/dev/null; }
if [ "$sanitize" = ON ] && ! loads; then
  # The sanitizer runtimes must come first in the process: preload them
  # into the interpreter. Its own allocations left at exit are not the
  # library's leaks.
  export LD_PRELOAD="$("$compiler" -print-file-name=libasan.so) $("$compiler" -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
  if ! loads; then
    echo "the sanitizer build's library cannot be loaded by $python; skipped"
    exit 77
  fi
fi

export TQ_PLCLINK_LIBRARY=$library TQ_SIM=$simulator
export TQ_PLCLINK_HEADER=$source_dir/lib/TQ_PlcLink.h
export PYTHONDONTWRITEBYTECODE=1
cd "$work"
status=0
"$work/venv/bin/python" -m pytest -p no:cacheprovider -q --rootdir "$here" "$here" || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests from $here"
  exit 1
fi
exit "$status"
