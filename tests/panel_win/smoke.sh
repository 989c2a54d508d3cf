#!/usr/bin/env bash
# The real Korvex.exe under wine in a virtual X display, against the
# simulator on 127.0.0.1, steered by korvex_driver.exe: connects, reads and
# writes on the element page, refreshes and commands on the motion page,
# checks what the panel shows and, at the end, every request the simulator
# received; then the same over a serial link (a socat pty pair behind the
# prefix's COM7). Also: Korvex does not start without TQ_PlcLink.dll; the
# connections opened and closed; the keyboard in the pages; the owners of
# the message boxes; the status area and its cache; the refresh period of
# either link, counted in the trace; one box when the controller is gone;
# a failed axis-count read; the close box. Korvex runs with the library's
# transaction log on (TQ_PLCLINK_LOG): its answered requests must be the
# ones each simulator traced as answered.
#
#   tests/panel_win/smoke.sh [--screenshots DIR]
#
# Needs scripts/build-windows.sh to have run (build/windows/). Uses a wine
# prefix of its own (build/windows/korvex-wineprefix) with the dialog fonts
# mapped to WenQuanYi Micro Hei and no window manager, and an Xvfb of its
# own; stops both, and everything else it started, by PID or prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/windows/simulator.sh  # hold_closed_port
root=$PWD
out=$root/build/windows
shots=
if [ "${1:-}" = "--screenshots" ]; then
  shots=$(realpath -m "${2:?--screenshots DIR}")
  mkdir -p "$shots"
fi
korvex=$out/dist/Korvex.exe
dll=$out/dist/TQ_PlcLink.dll
driver=$out/tests/panel_win/korvex_driver.exe
sim=$out/host/sim/tq_sim
# Every wine start goes through the suite's launcher (see the script).
wine_start=$root/tests/windows/wine_start.sh
for f in "$korvex" "$dll" "$driver" "$sim"; do
  [ -e "$f" ] || { echo "missing $f: run scripts/build-windows.sh first"; exit 1; }
done

work=$(mktemp -d)
# Wine's error channel on: a Korvex that wine cannot start leaves wine's
# reason in its log, which a failed run prints.
export WINEPREFIX=$out/korvex-wineprefix WINEDEBUG=-all,err+all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid= sim_pid= korvex_pid= socat_pid= rtu_pid= hold_pid=
cleanup() {
  local status=$?
  set +e
  if [ "$status" -ne 0 ] && [ -s "$work/korvex.log" ]; then
    echo "Korvex.exe's output under wine:"
    cat "$work/korvex.log"
  fi
  [ -n "$korvex_pid" ] && kill "$korvex_pid" 2>/dev/null
  [ -n "$rtu_pid" ] && kill "$rtu_pid" 2>/dev/null && wait "$rtu_pid" 2>/dev/null
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null && wait "$socat_pid" 2>/dev/null
  rm -f "$WINEPREFIX/dosdevices/com7"
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$hold_pid" ] && kill "$hold_pid" 2>/dev/null && wait "$hold_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and writes it to fd 3, so
# that two runs at once never race for the same one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
# FILE: prints what a starting program wrote to FILE once it has written
# it (60 s at most; nothing when it never does).
written() {
  local text=
  for _ in $(seq 600); do
    text=$(cat "$1" 2>/dev/null)
    [ -n "$text" ] && break
    sleep 0.1
  done
  echo "$text"
}
display=$(written "$work/display")
[ -n "$display" ] || { cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"

# The prefix: Chinese dialog fonts, no window manager (no 2 s wait when a
# window hides).
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
"$wine_start" wineboot -i </dev/null >/dev/null 2>&1 || true
for font in "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Tahoma" "SimSun"; do
  "$wine_start" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
    /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
done
"$wine_start" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1

winpath() { echo "Z:${1//\//\\}"; }

# Without its DLL the program does not start (wine: status 53, no window).
mkdir "$work/alone"
cp "$korvex" "$work/alone/"
status=0
(cd "$work/alone" && timeout 60 "$wine_start" Korvex.exe </dev/null >/dev/null 2>&1) || status=$?
if [ "$status" -ne 53 ]; then
  echo "FAIL: Korvex.exe without TQ_PlcLink.dll ended with status $status, not 53"
  exit 1
fi
echo "ok    Korvex.exe does not start without TQ_PlcLink.dll"

# The simulator with six axes, and a closed loopback port.
start_sim() {  # LOG ARGS...: starts tq_sim, sets sim_pid and port
  local log=$1
  shift
  # The log exists before the simulator's own redirection makes it: the
  # loop below may read it first.
  : >"$log"
  "$sim" --trace --port 0 "$@" >"$log" 2>"$log.err" &
  sim_pid=$!
  port=
  for _ in $(seq 600); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log.err"; exit 1; }
}
hold_closed_port || exit 1
start_sim "$work/trace.log" --axes 6

transactions=$work/transactions.log
(cd "$out/dist" && TQ_PLCLINK_LOG=$(winpath "$transactions") exec "$wine_start" Korvex.exe \
  </dev/null >"$work/korvex.log" 2>&1) &
korvex_pid=$!

# Runs one part of the scenario (steps on stdin, @PORT@ and @CLOSED@
# replaced) with the driver.
drive() {
  sed -e "s/@PORT@/$port/g" -e "s/@CLOSED@/$closed/g" >"$work/steps.txt"
  "$wine_start" "$driver" "$(winpath "$work/steps.txt")" </dev/null
}

screenshot() {
  [ -n "$shots" ] || return 0
  import -display "$DISPLAY" -window root "$work/root.png"
  convert "$work/root.png" -trim +repage "$shots/$1.png"
  echo "ok    screenshot $shots/$1.png"
}

drive <<'STEPS'
window Quellon
# Start-up: Ethernet, the default address, serial lists greyed out.
checked 1004 1
checked 1003 0
expect 1011 192.168.0.8
expect 1012 502
enabled 1011 1
enabled 1007 0
enabled 1013 0
expect 1005 连接
enabled 1005 1
enabled 1006 0
expect 1020 0x0000
nobox
STEPS
screenshot start

drive <<'STEPS'
window Quellon
click 1003
enabled 1007 1
enabled 1011 0
enabled 1012 0
click 1004
enabled 1007 0
enabled 1012 1
# The address is set before any Connect. A port beyond 65535 is refused
# before anything is opened; a closed port fails to open.
ip 1011 127.0.0.1
set 1012 70000
click 1005
box Korvex 端口号必须在0~65535之间!
expect 1005 连接
set 1012 @CLOSED@
click 1005
box 警告 错误码：1001\r\n错误信息：通信连接打开失败
expect 1005 连接
set 1012 @PORT@
click 1005
expect 1005 已连接
enabled 1005 0
enabled 1006 1
checked 1004 0
enabled 1003 0
enabled 1011 0
enabled 1012 0
# Element page: the check, then bits of Y and words of D_SYS.
click 1030
box Korvex 参数设置出错!请检查输入的参数值!
select 1017 1
expect 1020 0x2ee0
set 1029 3
set 1021 3
click 1023
expect 1016 ????-??-?? ??:??:??\r\n操作成功!\r\n写入数据：01 01 01 \r\n\r\n
set 1029 2
set 1021 4
click 1030
expect 1016 ????-??-?? ??:??:??\r\n操作成功!\r\n读取数据：00 01 01 01 \r\n\r\n????-??-?? ??:??:??\r\n操作成功!\r\n写入数据：01 01 01 \r\n\r\n
select 1017 0
expect 1020 0x2710
click 1023
box Korvex 该寄存器不支持写入操作!
click 1019
enabled 1030 0
enabled 1025 1
expect 1020 0x0000
select 1017 1
expect 1020 0x1f40
set 1029 10
set 1021 3
click 1027
expect 1016 ????-??-?? ??:??:??\r\n操作成功!\r\n写入数据：0x0001 0x0002 0x0003 \r\n\r\n*
click 1022
expect 1020 8000
click 1025
expect 1016 ????-??-?? ??:??:??\r\n操作成功!\r\n读取数据：1 2 3 \r\n\r\n*
click 1022
nobox
STEPS
screenshot base_test

drive <<'STEPS'
window Quellon
tab 1001 1
# Six axes: rows 0-5 shown, 6-11 hidden.
expect 1087 6
count 1088 6
item 1088 0 轴00
item 1088 5 轴05
visible 1031 1
visible 1052 1
visible 1055 0
visible 1056 0
visible 1078 0
expect 1097 无
expect 1081 1000
enabled 1081 0
# Preset axis 1's position, then one refresh shows it.
select 1088 1
select 1080 12
expect 1091 设置位置
enabled 1081 1
enabled 1082 0
set 1081 1234
click 1085
click 1015
expect 1036 1234
expect 1038 0
expect 1097 空闲
expect 1099 OFF
expect 1106 ON
# A jog with speed 0 is refused by the library: its code and text.
select 1080 9
expect 1091 设置位置
enabled 1081 0
set 1082 0
click 1085
box 警告 错误码：1102\r\n错误信息：轴速度参数错误
# Direction reverse: axis 2 is sent, axis 4 is refused by the page.
select 1080 11
select 1088 2
click 1085
select 1088 4
click 1085
box Korvex 方向信号取反操作只能在轴0~轴3之间进行!
select 1088 1
select 1080 1
expect 1091 运动位置
set 1081 5000
set 1082 1000
nobox
STEPS
screenshot motion_test

drive <<'STEPS'
window Quellon
# Periodic refresh: the timer shows a preset of axis 3 without a click on
# "单次刷新", which is greyed out meanwhile.
click 1079
checked 1079 1
enabled 1015 0
select 1088 3
select 1080 12
set 1081 777
click 1085
expect 1044 777
# Disconnect while it runs turns it off.
tab 1001 0
click 1006
tab 1001 1
checked 1079 0
enabled 1015 1
tab 1001 0
expect 1005 连接
enabled 1005 1
enabled 1006 0
checked 1004 1
enabled 1011 1
expect 1011 127.0.0.1
expect 1012 @PORT@
nobox
STEPS

# Everything the simulator received, in order.
expected=$work/expected.txt
{
  echo "req unit=1 fc=3 addr=8507 qty=1"
  echo "req unit=1 fc=15 addr=12003 qty=3 values=1,1,1"
  echo "req unit=1 fc=1 addr=12002 qty=4"
  echo "req unit=1 fc=16 addr=8010 qty=3 values=1,2,3"
  echo "req unit=1 fc=3 addr=8010 qty=3"
  echo "req unit=1 fc=16 addr=11020 qty=2 values=1234,0"
  for axis in 0 1 2 3 4 5; do
    echo "req unit=1 fc=1 addr=$((6000 + 100 * axis)) qty=16"
    echo "req unit=1 fc=3 addr=$((10022 + 1000 * axis)) qty=2"
    echo "req unit=1 fc=3 addr=$((10026 + 1000 * axis)) qty=2"
  done
  echo "req unit=1 fc=15 addr=8292 qty=1 values=1"
} >"$expected"
# Then, while periodic refresh ran: the preset of axis 3 among the timer's
# reads of the six axes, and nothing after the Disconnect.
# (the TCP connection's number and the element names that end each line are
# left out)
grep '^req ' "$work/trace.log" | sed -e 's/ elements=[^ ]*$//' -e 's/ conn=[0-9]*$//' \
  >"$work/sent.txt" || true
lines=$(wc -l <"$expected")
if ! diff -u "$expected" <(head -n "$lines" "$work/sent.txt"); then
  echo "FAIL: the simulator's trace differs from the expected requests"
  exit 1
fi
tail -n +"$((lines + 1))" "$work/sent.txt" >"$work/periodic.txt"
refresh_reads=$(for axis in 0 1 2 3 4 5; do
  echo "req unit=1 fc=1 addr=$((6000 + 100 * axis)) qty=16"
  echo "req unit=1 fc=3 addr=$((10022 + 1000 * axis)) qty=2"
  echo "req unit=1 fc=3 addr=$((10026 + 1000 * axis)) qty=2"
done)
preset="req unit=1 fc=16 addr=13020 qty=2 values=777,0"
unexpected=$(grep -vxF -e "$preset" -f <(echo "$refresh_reads") "$work/periodic.txt" || true)
before=$(grep -nxF "$preset" "$work/periodic.txt" | head -n 1 | cut -d: -f1 || true)
# (the preset may come before the first tick; at least one tick follows it)
if [ -n "$unexpected" ] || [ -z "$before" ] || [ "$before" -ge "$(wc -l <"$work/periodic.txt")" ] ||
   [ "$(tail -n 1 "$work/periodic.txt")" != "$(echo "$refresh_reads" | tail -n 1)" ]; then
  echo "FAIL: during periodic refresh the simulator received:"
  cat "$work/periodic.txt"
  exit 1
fi
# The timer is off: nothing more arrives.
sleep 0.5
if [ "$(grep -c '^req ' "$work/trace.log")" -ne "$(wc -l <"$work/sent.txt")" ]; then
  echo "FAIL: requests after Disconnect"
  exit 1
fi
echo "ok    the simulator received exactly the expected requests"

# Waits up to 10 s for a line matching the pattern in a trace.
wait_trace() {  # FILE REGEX
  for _ in $(seq 600); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  echo "FAIL: no line like '$2' in the trace:"
  cat "$1"
  exit 1
}
# Periodic refresh: each tick reads three requests per axis. Waits (60 s at
# most) until the trace has COUNT more ticks' worth of reads, and prints how
# many ticks a second that took: for the log only, since a busy machine
# stretches the timer's period (the period itself is the panel logic's, and
# its own test checks it).
wait_ticks() {  # FILE AXES COUNT
  local want n0 t0 t1
  n0=$(grep -c '^req ' "$1")
  t0=$(date +%s%N)
  want=$((n0 + 3 * $2 * $3))
  for _ in $(seq 600); do
    [ "$(grep -c '^req ' "$1")" -ge "$want" ] && break
    sleep 0.1
  done
  if [ "$(grep -c '^req ' "$1")" -lt "$want" ]; then
    echo "FAIL: periodic refresh did not tick $3 times in 60 s" >&2
    return 1
  fi
  t1=$(date +%s%N)
  awk -v n="$3" -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f", n / (ns / 1e9) }'
}
# Disconnect closed the link, and the next Connect opens a new one.
wait_trace "$work/trace.log" '^close conn=1$'
drive <<'STEPS'
window Quellon
click 1005
expect 1005 已连接
nobox
STEPS
wait_trace "$work/trace.log" '^open conn=2 peer=127\.0\.0\.1:[0-9]*$'
echo "ok    Disconnect closed the connection, Connect opened a new one"

# Return and Escape in a field of either page leave the panel as it is;
# Tab moves from field to field, within a page and between a page and the
# main dialog.
drive <<'STEPS'
window Quellon
tab 1001 0
focus 1021
key return
key escape
focused 1021
focus 1029
key tab
focused 1020
key tab
focused 1022
# and on from the page's last control to the main dialog's, and from
# those back into the page.
focus 1028
key tab
focused 1006
key tab
focused 1016
tab 1001 1
select 1080 1
focus 1082
key escape
key return
focused 1082
expect 1005 已连接
nobox
STEPS
sleep 0.3
if grep -q '^close conn=2$' "$work/trace.log"; then
  echo "FAIL: a key in a page field closed the connection"
  exit 1
fi
echo "ok    Return and Escape in page fields leave the panel connected"

drive <<'STEPS'
window Quellon
# A page's own message is owned by the panel's dialog; the error display's
# box has no owner.
tab 1001 0
set 1021 0
click 1025
box Korvex 参数设置出错!请检查输入的参数值!
owner main
tab 1001 1
# The direction flag of axis 2 outlived the reconnect: 0 is sent now.
select 1088 2
select 1080 11
click 1085
# Axis 2 enabled and at rest, axis 3 enabled and moving: the status area
# shows axis 2, the one selected.
select 1080 0
click 1085
select 1088 3
click 1085
select 1080 3
set 1082 1000
click 1085
select 1088 2
click 1015
expect 1097 空闲
expect 1099 ON
expect 1101 OFF
expect 1103 OFF
select 1080 9
set 1082 0
click 1085
box 警告 错误码：1102\r\n错误信息：轴速度参数错误
owner none
nobox
STEPS
reverse=$(grep '^req unit=1 fc=15 addr=8292 ' "$work/trace.log" | sed -e 's/ conn=[0-9]* / /')
if [ "$reverse" != "$(printf '%s\n' "req unit=1 fc=15 addr=8292 qty=1 values=1 elements=M8292" \
                                    "req unit=1 fc=15 addr=8292 qty=1 values=0 elements=M8292")" ]; then
  echo "FAIL: the direction reverse of axis 2 sent:"
  echo "$reverse"
  exit 1
fi
# Selecting another axis shows its cached status at once, without a read.
before=$(grep -c '^req ' "$work/trace.log")
drive <<'STEPS'
window Quellon
select 1088 3
expect 1097 运动模式
expect 1099 ON
expect 1101 ON
select 1088 0
expect 1099 OFF
select 1088 2
expect 1097 空闲
expect 1099 ON
nobox
STEPS
if [ "$(grep -c '^req ' "$work/trace.log")" -ne "$before" ]; then
  echo "FAIL: selecting an axis sent requests"
  exit 1
fi
echo "ok    the status area shows the selected axis, from the cache on a selection"

# Periodic refresh over Ethernet ticks every 100 ms; one axis, so that a
# tick's reads take a small part of the period even on a busy machine.
drive <<'STEPS'
window Quellon
tab 1001 0
click 1006
expect 1005 连接
STEPS
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
start_sim "$work/one_axis.log" --axes 1
drive <<'STEPS'
window Quellon
set 1012 @PORT@
click 1005
expect 1005 已连接
tab 1001 1
expect 1087 1
click 1079
checked 1079 1
STEPS
rate=$(wait_ticks "$work/one_axis.log" 1 10)
echo "ok    periodic refresh over Ethernet: $rate ticks a second"
# The controller stops answering (the simulator stopped by its PID): one
# box, the refresh switched off, "单次刷新" usable again.
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
sim_pid=
drive <<'STEPS'
window Quellon
box 警告 错误码：1006\r\n错误信息：通信连接交互通信失败
owner none
wait 1000
nobox
checked 1079 0
enabled 1015 1
tab 1001 0
click 1006
expect 1005 连接
STEPS
echo "ok    a periodic refresh that fails shows one box and stops"

# A controller whose axis count cannot be read: connected all the same, the
# code shown, the page keeps the axes it had.
start_sim "$work/nocount.log" --exception 8507-8507
drive <<'STEPS'
window Quellon
set 1012 @PORT@
click 1005
box 警告 错误码：1006\r\n错误信息：通信连接交互通信失败
owner none
expect 1005 已连接
tab 1001 1
expect 1087 1
count 1088 1
tab 1001 0
click 1006
expect 1005 连接
nobox
STEPS
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
sim_pid=
if [ "$(grep '^req ' "$work/nocount.log" | sed -e 's/ conn=[0-9]* / /')" != \
     "req unit=1 fc=3 addr=8507 qty=1 exception=2 elements=D8507" ]; then
  echo "FAIL: with the axis count refused the simulator received:"
  cat "$work/nocount.log"
  exit 1
fi
echo "ok    a failed axis-count read at Connect shows its code"
# The serial link: COM7 of the prefix is one end of a socat pty pair, the
# simulator serves unit 1 on the other end.
socat -d -d pty,raw,echo=0,link="$work/ptyA" pty,raw,echo=0,link="$work/ptyB" 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 600); do [ -e "$work/ptyA" ] && [ -e "$work/ptyB" ] && break; sleep 0.1; done
[ -e "$work/ptyB" ] || { cat "$work/socat.log"; exit 1; }
ln -sfn "$work/ptyA" "$WINEPREFIX/dosdevices/com7"
"$sim" --trace --rtu "$work/ptyB" --axes 2 >"$work/rtu.log" 2>"$work/rtu.err" &
rtu_pid=$!
for _ in $(seq 600); do grep -q '^listening on' "$work/rtu.log" && break; sleep 0.1; done
grep -q '^listening on' "$work/rtu.log" || { cat "$work/rtu.err"; exit 1; }

drive <<'STEPS'
window Quellon
click 1003
enabled 1007 1
enabled 1012 0
select 1007 7
expect 1007 COM7
expect 1008 115200
expect 1009 8位数据位
expect 1010 1位停止位
expect 1013 无校验
click 1005
expect 1005 已连接
checked 1003 0
enabled 1007 0
tab 1001 1
expect 1087 2
count 1088 2
visible 1039 0
tab 1001 0
select 1017 4
set 1029 100
set 1021 2
click 1030
expect 1016 ????-??-?? ??:??:??\r\n操作成功!\r\n读取数据：00 00 \r\n\r\n*
click 1006
expect 1005 连接
checked 1003 1
enabled 1007 1
enabled 1011 0
nobox
STEPS
cat >"$work/rtu.expected" <<'TRACE'
req unit=1 fc=3 addr=8507 qty=1 elements=D8507
req unit=1 fc=1 addr=14100 qty=2 elements=S100..S101
TRACE
grep '^req ' "$work/rtu.log" >"$work/rtu.sent" || true
if ! diff -u "$work/rtu.expected" "$work/rtu.sent"; then
  echo "FAIL: the serial simulator's trace differs from the expected requests"
  exit 1
fi
echo "ok    over the serial link the simulator received exactly the expected requests"

# Periodic refresh over the serial link ticks every 200 ms (two axes).
drive <<'STEPS'
window Quellon
click 1005
expect 1005 已连接
tab 1001 1
click 1079
checked 1079 1
STEPS
rate=$(wait_ticks "$work/rtu.log" 2 5)
drive <<'STEPS'
window Quellon
nobox
click 1079
checked 1079 0
tab 1001 0
click 1006
expect 1005 连接
nobox
STEPS
echo "ok    periodic refresh over the serial link: $rate ticks a second"

# The close box ends the program, with the focus in a page field too.
drive <<'STEPS'
window Quellon
tab 1001 0
focus 1021
close
STEPS
for _ in $(seq 600); do kill -0 "$korvex_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$korvex_pid" 2>/dev/null; then
  echo "FAIL: Korvex still runs after its dialog was closed"
  exit 1
fi
korvex_pid=
echo "ok    the close box ends the program"

# The transaction log: every line whole and stamped; for each simulator, the
# requests the log shows answered are those it traced as answered, in order;
# the closed port's failed open is there.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z conn=[0-9]+ (tcp 127\.0\.0\.1:[0-9]+|rtu COM7) '
if grep -Evq "$stamp" "$transactions"; then
  echo "FAIL: lines of the transaction log without stamp, connection and link:"
  grep -Ev "$stamp" "$transactions"
  exit 1
fi
# (both print nothing, and succeed, where there is nothing to list)
answered() {  # LINK: the log's answered requests on that link, as trace lines
  grep -F " $1 unit=" "$transactions" | grep -E ' -> ok( |$)' |
    sed -n 's/.* unit=\([0-9]*\) fc=0*\([0-9]*\) addr=\([0-9]*\) qty=\([0-9]*\) .*/req unit=\1 fc=\2 addr=\3 qty=\4/p' ||
    true
}
traced() {  # TRACE: the requests a simulator answered normally
  grep '^req ' "$1" | grep -Ev ' (exception=[0-9]+|ignored)( |$)' |
    sed 's/^\(req unit=[0-9]* fc=[0-9]* addr=[0-9]* qty=[0-9]*\).*/\1/' || true
}
logged=0
for trace in "$work"/*.log; do
  listening=$(sed -n '1s/^listening on //p' "$trace")
  case $listening in
    127.0.0.1:*) link="tcp $listening" ;;
    *" unit "*) link="rtu COM7" ;;
    *) continue ;;
  esac
  if ! diff -u <(traced "$trace") <(answered "$link"); then
    echo "FAIL: the transaction log differs from $(basename "$trace") on $link"
    exit 1
  fi
  logged=$((logged + $(traced "$trace" | wc -l)))
done
if ! grep -q "tcp 127\.0\.0\.1:$closed open -> failed: " "$transactions"; then
  echo "FAIL: the transaction log lacks the failed open of port $closed"
  exit 1
fi
echo "ok    Korvex's transaction log: all $logged answered requests, the failed open"
echo "smoke test passed"
