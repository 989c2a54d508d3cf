#!/usr/bin/env bash
# Runs NUnit's console runner on a test assembly in its own folder (where the
# framework lies beside it); fails when it fails, and when it ran no test.
#   nunit_run.sh TEST_ASSEMBLY [nunit-console OPTIONS...]
set -euo pipefail
tests=$1
shift
work=$(dirname "$tests")
cd "$work"
status=0
nunit-console -nologo -labels "$@" "$tests" | tee "$work/nunit.out" || status=$?
if grep -q '^Tests run: 0,' "$work/nunit.out"; then
  echo "NUnit ran no test from $tests"
  exit 1
fi
exit "$status"
