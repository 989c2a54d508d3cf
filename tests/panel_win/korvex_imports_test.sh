#!/usr/bin/env bash
# Korvex.exe binds TQ_PlcLink.dll through its import table, importing exactly
# the forty functions the panel calls, and otherwise only Windows' own DLLs
# (the C and C++ run-times and the threads library are linked in).
#   korvex_imports_test.sh OBJDUMP EXE
set -euo pipefail
objdump=$1 exe=$2
table=$("$objdump" -p "$exe")

status=0
dlls=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$table")
echo "imports:" $dlls
while read -r name; do
  case "${name,,}" in
    tq_plclink.dll | kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | ws2_32.dll | \
    msvcrt.dll | advapi32.dll | ntdll.dll | api-ms-win-*) ;;
    *) echo "not a system DLL: $name"; status=1 ;;
  esac
done <<<"$dlls"

expected="TQ_CloseComm TQ_CommSetSlave TQ_OpenComm
TQ_ReadBits_B TQ_ReadBits_C TQ_ReadBits_F TQ_ReadBits_L TQ_ReadBits_M TQ_ReadBits_S
TQ_ReadBits_T TQ_ReadBits_X TQ_ReadBits_Y
TQ_WriteBits_B TQ_WriteBits_F TQ_WriteBits_L TQ_WriteBits_M TQ_WriteBits_S TQ_WriteBits_Y
TQ_ReadWord_C16 TQ_ReadWord_C32 TQ_ReadWord_D TQ_ReadWord_R TQ_ReadWord_RD TQ_ReadWord_T
TQ_ReadWord_VD
TQ_WriteWord_D TQ_WriteWord_R TQ_WriteWord_RD TQ_WriteWord_VD
TQ_MotionGetAxisCount TQ_MotionGetAxisInfo
TQ_MotionSetAxisDirReverse TQ_MotionSetAxisEnable TQ_MotionSetAxisHome
TQ_MotionSetAxisJogging TQ_MotionSetAxisMoveAbs TQ_MotionSetAxisMoveInc
TQ_MotionSetAxisMoveVel TQ_MotionSetAxisPosition TQ_MotionSetAxisStop"
expected=$(tr -s ' \n' '\n\n' <<<"$expected" | sort)
# The names listed under TQ_PlcLink.dll's entry, up to the next DLL.
imported=$(awk '/DLL Name:/ { inside = tolower($3) == "tq_plclink.dll"; next }
                inside && NF == 3 && $3 ~ /^[A-Za-z_]/ { print $3 }
                inside && NF == 0 { inside = 0 }' <<<"$table" | sort)
if [ -z "$imported" ]; then
  echo "nothing imported from TQ_PlcLink.dll"
  status=1
elif [ "$imported" != "$expected" ]; then
  echo "functions imported from TQ_PlcLink.dll differ from the forty the panel calls:"
  diff <(echo "$expected") <(echo "$imported") || true
  status=1
else
  echo "TQ_PlcLink.dll: $(wc -l <<<"$imported") functions, as expected"
fi
exit "$status"
