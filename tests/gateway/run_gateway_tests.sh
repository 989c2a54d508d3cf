#!/usr/bin/env bash
# Runs the gateway's tests (pytest, Debian's interpreter with its paho-mqtt)
# against real brokers (Debian's mosquitto), the freshly built tq_gateway and
# simulators.
#   run_gateway_tests.sh TQ_GATEWAY TQ_SIM [PYTEST ARGUMENTS...]
set -euo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
here=$(cd "$(dirname "$0")" && pwd)
export TQ_GATEWAY=$(absolute "$1") TQ_SIM=$(absolute "$2")
shift 2
export PYTHONDONTWRITEBYTECODE=1
# Each test's folder (its brokers' files, certificates, configurations) under
# a base of this run's own, removed at the end: no other pytest run shares it.
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
status=0
/usr/bin/python3 -m pytest -p no:cacheprovider -q --rootdir "$here" --basetemp "$base/tests" \
  "$here" "$@" || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests from $here"
  exit 1
fi
exit "$status"
