#!/usr/bin/env bash
# Runs the .NET binding's tests under mono (NUnit's console runner) against
# the library and the simulator as built.
#   run_tests.sh TEST_ASSEMBLY LIBRARY TQ_SIM RECORD_LAYOUT SOURCE_DIR SANITIZE C_COMPILER
# Exits 77 (skipped) only in a sanitizer build whose library mono cannot
# load even with the sanitizer runtimes preloaded.
set -euo pipefail
tests=$1 library=$2 simulator=$3 layout_program=$4 source_dir=$5 sanitize=$6 compiler=$7
work=$(dirname "$tests")

"$layout_program" >"$work/record_layout.txt"
export TQ_RECORD_LAYOUT=$work/record_layout.txt
export TQ_SIM=$simulator
export TQ_DEF_FILE=$source_dir/lib/TQ_PlcLink.def
export TQ_WAIT_CASES=$source_dir/tests/wait_rule/axis_wait_cases.json
export TQ_TIMEOUT_CASES=$source_dir/tests/timeout/timeout_cases.json
# The binding loads "TQ_PlcLink": libTQ_PlcLink.so on the library path.
export LD_LIBRARY_PATH=$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

if [ "$sanitize" = ON ]; then
  # The sanitizer runtimes must come first in the process; mono's own
  # allocations left at exit are not the library's leaks.
  export LD_PRELOAD="$("$compiler" -print-file-name=libasan.so) $("$compiler" -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:handle_segv=0:allow_user_segv_handler=1
  if ! mono --version >/dev/null 2>&1; then
    echo "mono does not start with the sanitizer runtimes preloaded; skipped"
    exit 77
  fi
fi

# The Windows layout is checked by the Windows build, under wine.
exec "$(dirname "$0")/nunit_run.sh" "$tests" -exclude:windows
