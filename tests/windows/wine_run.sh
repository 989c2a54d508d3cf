#!/bin/sh
# Runs one Windows test program under wine, as CTest's emulator of the
# Windows build. Wine's error channel is on (the caller's WINEDEBUG says so),
# so that a program wine cannot start, for a DLL it cannot load or a server
# it cannot reach, fails with wine's own reason, not with an empty output;
# this adds the program and its exit status, which CTest does not show.
# Wine itself is started by wine_start.sh, beside this script.
#   wine_run.sh PROGRAM.exe [ARGUMENTS...]
status=0
"$(dirname "$0")/wine_start.sh" "$@" || status=$?
case $status in
  0 | 1) ;; # passed, or GoogleTest's own failure with its report above
  53) echo "wine_run: $1 ended with status 53: wine could not load a DLL it imports" \
        "(STATUS_DLL_NOT_FOUND); wine's err lines above name it" >&2 ;;
  *) echo "wine_run: $1 ended with status $status" >&2 ;;
esac
exit "$status"
