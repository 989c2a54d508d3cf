#!/usr/bin/env bash
# Starts a Windows program under wine many times in a row and counts the
# starts wine refuses, with the address-space map of each refused start.
#
#   bash scripts/wine-start-stress.sh [-n STARTS] [-c CPUS] [--plain] [PROGRAM.exe [ARGS...]]
#
#   -n STARTS  how many starts (default 3000)
#   -c CPUS    the cores it runs on, for taskset (default 2,3)
#   --plain    start plain `wine`, not through tests/windows/wine_start.sh
#   --grow     grow every brk heap that starts below 0x7ffe0000 over that
#              page before wine runs (the cause, forced)
#   PROGRAM    default: a program that returns at once, built here with the
#              cross compiler
#
# Needs scripts/build-windows.sh to have run. Uses wine prefixes of its own
# (build/windows/stress/prefix-*), whose wineserver is kept up for the run.
# Every wine process gets scripts/wine-start-probe.c preloaded, which records
# where its brk heap lay and, at its exit, its map. A start wine refuses, one
# that failed otherwise, and one that started with its heap over the page of
# the shared user data (0x7ffe0000) keep that map and wine's output in
# build/windows/stress/<mode>/; summary.txt there counts each kind.
set -euo pipefail

# All of it in one function, called on the last line with the exit: bash has
# read the whole script before it runs it, so that the script can be edited
# while a long run goes on.
main() {
  cd "$(dirname "$0")/.."
  root=$PWD
  out=$root/build/windows

  starts=3000 cpus=2,3 mode=mended grow=
  while [ $# -gt 0 ]; do
    case $1 in
      -n) starts=$2; shift 2 ;;
      -c) cpus=$2; shift 2 ;;
      --plain) mode=plain; shift ;;
      --grow) grow=1; shift ;;
      *) break ;;
    esac
  done

  work=$out/stress/$mode${grow:+-grown}
  rm -rf "$work"
  mkdir -p "$work/probe"
  probe=$work/wine-start-probe.so
  gcc -O2 -shared -fPIC -o "$probe" "$root/scripts/wine-start-probe.c"

  if [ $# -eq 0 ]; then
    printf 'int main(void) { return 0; }\n' >"$work/returns.c"
    x86_64-w64-mingw32-gcc-posix -O2 -o "$work/returns.exe" "$work/returns.c"
    set -- "$work/returns.exe"
  fi

  # A prefix for each kind of run, so that runs of two kinds can go side by side.
  export WINEPREFIX=$out/stress/prefix-$mode${grow:+-grown} WINEDEBUG=-all,err+all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  case $mode in
    plain) launch=(wine) ;;
    mended) launch=("$root/tests/windows/wine_start.sh") ;;
  esac

  stop_server() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  }
  trap stop_server EXIT
  # The prefix, its server and its services come up once, unprobed.
  wineserver -p </dev/null >/dev/null 2>&1
  "${launch[@]}" cmd /c exit </dev/null >/dev/null 2>&1 || true

  # The page wine maps the shared user data at, and whether a heap lay over it.
  page_lo=$((0x7ffe0000)) page_hi=$((0x7ffe1000))
  heap_over_page() { # "pid=P start_brk=0x.. brk=0x.."
    local start end
    start=$(sed -n 's/.* start_brk=\(0x[0-9a-f]*\).*/\1/p' <<<"$1")
    end=$(sed -n 's/.* brk=\(0x[0-9a-f]*\).*/\1/p' <<<"$1")
    [ -n "$start" ] && [ $((start)) -lt "$page_hi" ] && [ $((end)) -gt "$page_lo" ]
  }

  # Each start falls in one of: refused with its heap over the page, refused
  # with the page free of heap, started with its heap over the page, ended
  # with another failure; the map (and wine's output) of each is kept.
  refused_heap=0 refused_free=0 started_heap=0 other=0
  keep() { # KIND N
    cp "$work/err" "$work/$1-$2.err"
    mv "$work/probe/maps.$pid" "$work/$1-$2.maps" 2>/dev/null || true
    printf 'start %s: status %s %s\n' "$i" "$status" "$brk" >>"$work/$1-$2.err"
  }
  for i in $(seq 1 "$starts"); do
    status=0
    env WINE_START_PROBE_DIR="$work/probe" ${grow:+WINE_START_PROBE_GROW=1} \
      LD_PRELOAD="$probe" taskset -c "$cpus" "${launch[@]}" "$@" </dev/null >/dev/null 2>"$work/err" &
    pid=$!
    wait "$pid" || status=$?
    brk=$(grep "^pid=$pid " "$work/probe/starts.log" | tail -n 1) || true
    if grep -q 'failed to map the shared user data' "$work/err"; then
      if heap_over_page "$brk"; then
        refused_heap=$((refused_heap + 1)); keep refused-heap-over-page $refused_heap
      else
        refused_free=$((refused_free + 1)); keep refused-page-free $refused_free
      fi
    elif [ "$status" -ne 0 ]; then
      other=$((other + 1)); keep other-failure $other
    elif heap_over_page "$brk"; then
      started_heap=$((started_heap + 1)); keep started-heap-over-page $started_heap
    fi
    rm -f "$work/probe"/maps.*
  done

  summary=$work/summary.txt
  {
    echo "mode=$mode${grow:+ grown} starts=$starts cpus=$cpus program=$*"
    echo "refused (c0000018) with the brk heap over 0x7ffe0000: $refused_heap"
    echo "refused (c0000018) with no heap there:               $refused_free"
    echo "other failures:                                      $other"
    echo "started although the heap lay over 0x7ffe0000:       $started_heap"
    # What lay over the page in each refused start.
    for f in "$work"/refused-*.maps; do
      [ -f "$f" ] || continue
      echo "$(basename "$f"): $(tail -n 1 "${f%.maps}.err")"
      while read -r range rest; do
        lo=$((16#${range%-*})) hi=$((16#${range#*-}))
        if [ "$lo" -lt "$page_hi" ] && [ "$hi" -gt "$page_lo" ]; then
          echo "  over the page: $range $rest"
        fi
      done <"$f"
    done
    below=0 probed=0
    while read -r _ sb _; do
      probed=$((probed + 1))
      if [ $((${sb#start_brk=})) -le "$page_lo" ]; then below=$((below + 1)); fi
    done <"$work/probe/starts.log"
    echo "wine processes probed: $probed, of them with the heap starting below 0x7ffe0000: $below"
  } | tee "$summary"
}

main "$@"; exit
