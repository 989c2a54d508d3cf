#!/usr/bin/env bash
# Screenshots of the panel's two windows, driven like a user would drive it:
# starts the simulator on 127.0.0.1 and tq_api_test under Xvfb, types the
# simulator's address, connects, switches a few outputs on, saves the main
# window; opens the motion dialog, enables axis 0, starts a relative move,
# saves the dialog.
#
#   tests/panel_qt/screenshots.sh OUTPUT_DIR [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository. Needs Xvfb, xdotool and
# ImageMagick's import.
set -euo pipefail

out=${1:?usage: $0 OUTPUT_DIR [BUILD_DIR]}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build}
panel=$build/panel_qt/tq_api_test
sim=$build/sim/tq_sim
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
for program in "$panel" "$sim"; do
  [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done
mkdir -p "$out"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to 5 s for a line matching $2 in file $1.
wait_for_line() {
  for _ in $(seq 50); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$0: no '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

# The X server, on a display number it picks itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
wait_for_line "$tmp/display" '[0-9]'
export DISPLAY=:$(head -n 1 "$tmp/display")

"$sim" --address 127.0.0.1 --port 0 --axes 4 >"$tmp/sim.log" 2>&1 &
pids+=($!)
wait_for_line "$tmp/sim.log" '^listening on 127.0.0.1:'
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/sim.log" | head -n 1)

QT_QPA_PLATFORM=xcb "$panel" >"$tmp/panel.log" 2>&1 &
pids+=($!)
main=$(xdotool search --sync --onlyvisible --name '^TQ_API_TEST$' | head -n 1)

# Clicks at x, y of a form (window coordinates; the main window's central
# widget starts below its menu bar, the empty bar's height is read off the
# window).
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.2; }
retype() {
  click "$1" "$2" "$3"
  xdotool key ctrl+a
  xdotool type --delay 20 "$4"
}
menu=$(( $(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p') - 655 ))
(( menu >= 0 )) || menu=0

retype "$main" 252 $((61 + menu)) 127.0.0.1      # lEdtEnetIP
retype "$main" 509 $((61 + menu)) "$port"        # lEdtEnetPort
click "$main" 724 $((28 + menu))                 # btnConnect
sleep 0.5
# Output lamps Y0, Y3 and Y12 (row 1, column 2): one click each.
for cell in "0 0" "0 3" "1 2"; do
  read -r row column <<<"$cell"
  click "$main" $((30 + 1 + column * 50 + 25)) $((400 + 1 + row * 32 + 16 + menu))
done
sleep 0.5
import -window "$main" "$out/main_window.png"

click "$main" 54 $((592 + menu))                 # btnMotionDlg
dialog=$(xdotool search --sync --onlyvisible --name '^Motion Test$' | head -n 1)
click "$dialog" 314 52                           # btnMotionEnable
click "$dialog" 316 190                          # btnMoveRel
sleep 1.5
import -window "$dialog" "$out/motion_dialog.png"
import -window root "$out/screen.png"

echo "simulator on 127.0.0.1:$port; screenshots in $out:"
ls -l "$out"/main_window.png "$out"/motion_dialog.png "$out"/screen.png
