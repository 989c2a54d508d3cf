#!/usr/bin/env bash
# The resources inside Korvex.exe, read back with windres, against the
# panel's dialogs as they are meant to be: every control's id, kind, text,
# position and size in dialog units, its styles that the panel's dialogs
# name (read-only, centred, drop-down list, ...), the dialogs' sizes,
# styles, captions and fonts, string 103, icon 128 and the version block.
# Chinese texts compare as UTF-8, so a resource compiled in the wrong code
# page fails here.
#   korvex_resources_test.sh WINDRES EXE
set -euo pipefail
windres=$1 exe=$2
dump=$(mktemp)
trap 'rm -f "$dump" "$dump".*' EXIT
"$windres" -i "$exe" -O rc -o "$dump"

# One line per control: "DIALOG ID KIND "TEXT" X,Y,W,H[ STYLES]", KIND one
# of push, default, hidden-push, hidden-default, radio (auto), check
# (auto), group, ltext, rtext, ctext, edit, combo, tab, ip; STYLES for
# edits (multiline, readonly, centre or right, autohscroll), combo boxes
# (dropdownlist, dropdown, simple) and a tab control that is a control
# parent (the pages inside it nest in the dialog).
kind_of_button() {  # STYLE -> radio / check
  case $(($1 & 0xf)) in 9) echo radio ;; 3) echo check ;; *) echo "button$(($1 & 0xf))" ;; esac
}
edit_styles() {  # STYLE -> " multiline readonly centre|right autohscroll", those set
  local words=
  (($1 & 0x4)) && words+=" multiline"
  (($1 & 0x800)) && words+=" readonly"
  case $(($1 & 0x3)) in 1) words+=" centre" ;; 2) words+=" right" ;; esac
  (($1 & 0x80)) && words+=" autohscroll"
  echo "$words"
}
combo_style() {  # STYLE -> " dropdownlist" / " dropdown" / " simple"
  case $(($1 & 0x3)) in 3) echo " dropdownlist" ;; 2) echo " dropdown" ;; *) echo " simple" ;; esac
}
dialog_styles() {  # STYLE -> popup child visible caption border sysmenu ...
  local words=
  (($1 & 0x80000000)) && words+=" popup"
  (($1 & 0x40000000)) && words+=" child"
  (($1 & 0x10000000)) && words+=" visible"
  if ((($1 & 0xc00000) == 0xc00000)); then words+=" caption"
  elif (($1 & 0x800000)); then words+=" border"; fi
  (($1 & 0x80000)) && words+=" sysmenu"
  (($1 & 0x20000)) && words+=" minimizebox"
  (($1 & 0x80)) && words+=" modalframe"
  echo "${words# }"
}
dialog=
while IFS= read -r line; do
  if [[ $line == *'L"'* ]]; then  # UTF-16 text written as \xNNNN
    line=$(sed -E 's/\\x([0-9a-f]{4})/\\u\1/g' <<<"$line")
    line=$(echo -e "$line")
  fi
  if [[ $line =~ ^([0-9]+)\ DIALOGEX\ 0,\ 0,\ ([0-9]+),\ ([0-9]+) ]]; then
    dialog=${BASH_REMATCH[1]}
    echo "$dialog size ${BASH_REMATCH[2]},${BASH_REMATCH[3]}"
  elif [[ -n $dialog && $line =~ ^STYLE\ (0x[0-9a-f]+)$ ]]; then
    echo "$dialog style $(dialog_styles "${BASH_REMATCH[1]}")"
  elif [[ -n $dialog && $line =~ ^EXSTYLE\ (0x[0-9a-f]+)$ ]]; then
    if ((BASH_REMATCH[1] & 0x10000)); then echo "$dialog controlparent"; fi
  elif [[ -n $dialog && $line =~ ^(CAPTION|FONT)\ (.*)$ ]]; then
    echo "$dialog ${BASH_REMATCH[1],,} ${BASH_REMATCH[2]}"
  elif [[ $line =~ ^END ]]; then
    dialog=
  elif [[ -n $dialog && $line =~ ^\ *(PUSHBUTTON|DEFPUSHBUTTON|LTEXT|RTEXT|CTEXT|GROUPBOX)\ L?\"([^\"]*)\",\ (-?[0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ (0x[0-9a-f]+) ]]; then
    kind=${BASH_REMATCH[1],,}
    kind=${kind/pushbutton/push}
    kind=${kind/defpush/default}
    kind=${kind/groupbox/group}
    (( BASH_REMATCH[8] & 0x10000000 )) || kind=hidden-$kind
    echo "$dialog ${BASH_REMATCH[3]} $kind \"${BASH_REMATCH[2]}\" ${BASH_REMATCH[4]},${BASH_REMATCH[5]},${BASH_REMATCH[6]},${BASH_REMATCH[7]}"
  elif [[ -n $dialog && $line =~ ^\ *CONTROL\ L?\"([^\"]*)\",\ (-?[0-9]+),\ \"([A-Z0-9]+)\",\ (0x[0-9a-f]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+)(,\ (0x[0-9a-f]+))? ]]; then
    styles=
    case ${BASH_REMATCH[3]} in
      BUTTON) kind=$(kind_of_button "${BASH_REMATCH[4]}") ;;
      SYSTABCONTROL32) kind=tab
        ((${BASH_REMATCH[10]:-0} & 0x10000)) && styles=" controlparent" ;;
      SYSIPADDRESS32) kind=ip ;;
      *) kind=${BASH_REMATCH[3]} ;;
    esac
    echo "$dialog ${BASH_REMATCH[2]} $kind \"${BASH_REMATCH[1]}\" ${BASH_REMATCH[5]},${BASH_REMATCH[6]},${BASH_REMATCH[7]},${BASH_REMATCH[8]}$styles"
  elif [[ -n $dialog && $line =~ ^\ *(EDITTEXT|COMBOBOX)\ (-?[0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ (0x[0-9a-f]+) ]]; then
    if [ "${BASH_REMATCH[1]}" = EDITTEXT ]; then
      kind=edit styles=$(edit_styles "${BASH_REMATCH[7]}")
    else
      kind=combo styles=$(combo_style "${BASH_REMATCH[7]}")
    fi
    echo "$dialog ${BASH_REMATCH[2]} $kind \"\" ${BASH_REMATCH[3]},${BASH_REMATCH[4]},${BASH_REMATCH[5]},${BASH_REMATCH[6]}$styles"
  elif [[ $line =~ ^\ +([0-9]+),\ L?\"(.*)\"$ ]]; then
    echo "string ${BASH_REMATCH[1]} \"${BASH_REMATCH[2]}\""
  elif [[ $line =~ ^([0-9]+)\ 14\ /\*\ RT_GROUP_ICON ]]; then
    echo "icon ${BASH_REMATCH[1]}"
  elif [[ $line =~ ^\ *(FILEVERSION|PRODUCTVERSION)\ (.*)$ ]]; then
    echo "version ${BASH_REMATCH[1],,} ${BASH_REMATCH[2]}"
  elif [[ $line =~ ^\ *(BLOCK\ \"[0-9a-f]{8}\"|VALUE\ .*)$ ]]; then
    echo "version ${BASH_REMATCH[1]}"
  fi
done <"$dump" | sort >"$dump.found"

{
  cat <<'EXPECTED'
icon 128
string 103 "Windows 套接字初始化失败。"
version fileversion 1, 0, 0, 1
version productversion 1, 0, 0, 1
version BLOCK "080404b0"
version VALUE "FileDescription", "Korvex"
version VALUE "InternalName", "Korvex"
version VALUE "OriginalFilename", "Korvex.exe"
version VALUE "FileVersion", "1.0.0.1"
version VALUE "ProductVersion", "1.0.0.1"
version VALUE "Translation", 0x804, 1200
102 size 439,328
102 style popup visible caption sysmenu minimizebox modalframe
102 caption "Quellon"
102 font 9, "MS Shell Dlg"
102 1 hidden-default "确定" 327,307,50,14
102 2 hidden-push "取消" 382,307,50,14
102 1000 hidden-push "Test" 20,307,50,14
102 1001 tab "" 7,57,425,245 controlparent
102 1002 group "通信设置" 7,7,425,44
102 1003 radio "串口" 19,19,30,10
102 1004 radio "网口" 19,36,30,10
102 1005 push "连接" 371,16,50,14
102 1006 push "断开" 371,32,50,14
102 1007 combo "" 63,19,48,30 dropdownlist
102 1008 combo "" 117,19,48,30 dropdownlist
102 1009 combo "" 171,19,48,30 dropdownlist
102 1010 combo "" 226,19,48,30 dropdownlist
102 1013 combo "" 282,18,48,30 dropdownlist
102 1011 ip "" 63,33,102,15
102 1014 ltext "端口号" 204,37,22,8
102 1012 edit "" 226,34,40,14 autohscroll
130 size 420,225
130 style child border
130 controlparent
130 font 9, "Microsoft Sans Serif", 400, 0, 0
130 1016 edit "" 7,7,184,203 multiline readonly
130 1018 radio "位元件" 227,15,40,10
130 1019 radio "字元件" 284,15,40,10
130 -1 rtext "寄存器类型:" 209,40,52,8
130 1017 combo "" 265,38,62,30 dropdownlist
130 -1 ctext "寄存器序号" 342,28,52,8
130 1029 edit "" 339,38,58,14 autohscroll
130 -1 rtext "起始地址:" 209,63,52,8
130 1020 edit "" 266,59,62,14 readonly autohscroll
130 1022 check "十六进制" 341,62,48,10
130 -1 rtext "操作数量:" 209,86,52,8
130 1021 edit "" 265,82,62,14 autohscroll
130 1030 push "位读取" 218,119,50,14
130 1023 push "写入ON" 281,119,50,14
130 1024 push "写入OFF" 345,119,50,14
130 1025 push "字读取" 217,144,50,14
130 1026 push "随机写入" 281,144,50,14
130 1027 push "顺序写入" 345,144,50,14
130 1028 push "清除显示" 217,196,50,14
132 size 420,225
132 style child border
132 controlparent
132 font 9, "Microsoft Sans Serif", 400, 0, 0
132 1015 push "单次刷新" 54,9,50,14
132 1079 check "周期刷新" 141,10,43,10
132 -1 group "操作" 210,7,192,211
132 1090 ltext "运动模式" 221,15,28,8
132 1080 combo "" 258,14,80,30 dropdownlist
132 1091 ltext "运动位置" 221,34,28,8
132 1081 edit "" 259,32,61,14 centre autohscroll
132 1088 combo "" 339,36,48,30 dropdownlist
132 1092 ltext "运动速度" 221,54,28,8
132 1082 edit "" 259,52,61,14 centre autohscroll
132 1093 ltext "加速时间" 221,74,28,8
132 1083 edit "" 259,72,61,14 centre autohscroll
132 1094 ltext "减速时间" 221,95,28,8
132 1084 edit "" 259,93,61,14 centre autohscroll
132 1095 ltext "偏置位置" 221,114,28,8
132 1089 edit "" 259,112,61,14 centre autohscroll
132 1085 push "执行指令" 338,58,50,14
132 1086 push "停止运动" 338,80,50,14
132 1104 ltext "最大轴数量" 311,148,35,8
132 1087 edit "" 352,145,48,14 readonly centre autohscroll
132 1096 ltext "当前模式" 221,148,28,8
132 1097 ctext "当前模式" 259,147,48,12
132 1098 ltext "使能状态" 221,165,28,8
132 1099 ctext "OFF" 259,164,48,12
132 1100 ltext "指令忙碌" 221,182,28,8
132 1101 ctext "OFF" 259,181,48,12
132 1102 ltext "指令完成" 221,198,28,8
132 1103 ctext "OFF" 259,197,48,12
132 1105 ltext "原点信号" 315,164,28,8
132 1106 ctext "OFF" 352,163,48,12
132 1107 ltext "正限位信号" 315,181,35,8
132 1108 ctext "OFF" 352,180,48,12
132 1109 ltext "负限位信号" 315,197,35,8
132 1110 ctext "OFF" 352,197,48,12
EXPECTED
  # Axis rows k = 0..11: edits at these y, labels 3 units lower; axis 0 has
  # ids 1033/1031/1034/1032, axis k the four from 1035 + 4 (k - 1).
  ys=(25 41 58 74 90 106 121 137 154 170 186 202)
  for k in "${!ys[@]}"; do
    y=${ys[$k]}
    if [ "$k" -eq 0 ]; then ids=(1033 1031 1034 1032); else
      b=$((1035 + 4 * (k - 1))); ids=($b $((b + 1)) $((b + 2)) $((b + 3))); fi
    if [ "$k" -ge 10 ]; then lx=9 lw=30 sx=113 sw=30; else lx=14 lw=26 sx=118 sw=26; fi
    echo "132 ${ids[0]} ltext \"轴${k}位置\" $lx,$((y + 3)),$lw,8"
    echo "132 ${ids[1]} edit \"\" 42,$y,61,14 readonly centre autohscroll"
    echo "132 ${ids[2]} ltext \"轴${k}速度\" $sx,$((y + 3)),$sw,8"
    echo "132 ${ids[3]} edit \"\" 146,$y,40,14 readonly centre autohscroll"
  done
} | sort >"$dump.expected"

if ! diff -u "$dump.expected" "$dump.found"; then
  echo "the resources differ from the panel's dialogs (- expected, + found)"
  exit 1
fi
echo "$(wc -l <"$dump.expected") resource items as expected"
