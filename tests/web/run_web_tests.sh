#!/usr/bin/env bash
# The simulator's web side against the real simulator: the API and its
# safety checks over plain HTTP, the page in a headless Chromium driven by
# Selenium (Debian's chromium, chromium-driver, python3-selenium, python3-
# pytest; plain Debian Python).
#   run_web_tests.sh TQ_SIM TQCTL SCREENSHOT_DIR [TEST FILES, PYTEST ARGS...]
# (all the tests of this folder when no file is named)
set -euo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
mkdir -p "$3"
export TQ_SIM=$(absolute "$1") TQCTL=$(absolute "$2") TQ_SCREENSHOTS=$(cd "$3" && pwd)
shift 3
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
export PYTHONDONTWRITEBYTECODE=1
status=0
[ $# -gt 0 ] || set -- "$here"
"$python" -m pytest -p no:cacheprovider -q --rootdir "$here" "$@" || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests from $here"
  exit 1
fi
exit "$status"
