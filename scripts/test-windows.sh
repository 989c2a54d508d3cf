#!/usr/bin/env bash
# Runs the Windows tests in build/windows/ (made by scripts/build-windows.sh):
# the DLL's export and import tables, and the library tests built for
# Windows, each test program under wine in the build's own prefix against the
# Linux simulator on loopback TCP and over socat pty pairs.
#
#   bash scripts/test-windows.sh [ctest arguments]
#
# The prefix's wineserver is started first and kept up for the whole run
# (the first wine process would otherwise start one that CTest waits for);
# at the end it is stopped with every wine process it serves.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/windows

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The tests' simulators and socat pairs keep their files (and PIDs) here.
tmp=$out/test-tmp
mkdir -p "$WINEPREFIX"

# A test killed for its time-out leaves its simulator or socat running: each
# launch directory without an exit status names such a PID. The PID is
# stopped only while it is still a simulator or socat: another process may
# have it by now.
stop_leftovers() {
  local pidfile pid
  for pidfile in "$tmp"/*/pid; do
    [ -f "$pidfile" ] || continue
    [ -f "$(dirname "$pidfile")/status" ] && continue
    pid=$(cat "$pidfile")
    case $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") in
      */tq_sim\ * | socat\ *) kill "$pid" 2>/dev/null || true ;;
    esac
  done
}
# A pty pair's COM port link in the prefix that outlived its test (one
# killed while its socat was down for a restart) points into $tmp.
remove_leftover_com_links() {
  local link
  for link in "$WINEPREFIX"/dosdevices/com*; do
    case $(readlink "$link") in
      "$tmp"/*) rm -f "$link" ;;
    esac
  done
}
stop_all() {
  stop_leftovers
  remove_leftover_com_links
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
trap stop_all EXIT
stop_leftovers
remove_leftover_com_links
rm -rf "$tmp"
wineserver -p </dev/null >/dev/null 2>&1
tests/windows/wine_start.sh cmd /c exit </dev/null >/dev/null 2>&1 || true

ctest --test-dir "$out" -j "${TQ_JOBS:-4}" --output-on-failure --timeout 120 "$@"
