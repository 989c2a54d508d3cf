// Resource ids of Korvex.rc.
#ifndef KORVEX_RESOURCE_H
#define KORVEX_RESOURCE_H

#ifndef IDC_STATIC
// Defined only when no earlier header has done it, as MFC's afxres.h does.
#  define IDC_STATIC (-1)
#endif

#define IDD_KORVEX_DIALOG       102
#define IDP_SOCKETS_INIT_FAILED 103
#define IDR_MAINFRAME           128
#define IDD_DLG_SUB_BASE_TEST   130
#define IDD_DLG_SUB_MOTION_TEST 132

// Main dialog
#define IDC_BTN_TEST        1000
#define IDC_TAB_MAIN        1001
#define IDC_GROUP_COMM      1002
#define IDC_RADIO_SERIAL    1003
#define IDC_RADIO_ETHERNET  1004
#define IDC_BTN_CONNECT     1005
#define IDC_BTN_DISCONNECT  1006
#define IDC_COMBO_PORT      1007
#define IDC_COMBO_BAUD      1008
#define IDC_COMBO_DATA_BITS 1009
#define IDC_COMBO_STOP_BITS 1010
#define IDC_IPADDRESS       1011
#define IDC_EDIT_PORT       1012
#define IDC_COMBO_PARITY    1013
#define IDC_STATIC_PORT     1014

// Element page
#define IDC_EDIT_LOG         1016
#define IDC_COMBO_REG_TYPE   1017
#define IDC_RADIO_BIT        1018
#define IDC_RADIO_WORD       1019
#define IDC_EDIT_BASE_ADDR   1020
#define IDC_EDIT_COUNT       1021
#define IDC_CHECK_HEX        1022
#define IDC_BTN_WRITE_ON     1023
#define IDC_BTN_WRITE_OFF    1024
#define IDC_BTN_WORD_READ    1025
#define IDC_BTN_RANDOM_WRITE 1026
#define IDC_BTN_SEQ_WRITE    1027
#define IDC_BTN_CLEAR        1028
#define IDC_EDIT_REG_NO      1029
#define IDC_BTN_BIT_READ     1030

// Motion page. Axis rows: axis 0 has its own ids, axis k >= 1 the four ids
// from 1035 + 4 (k - 1): position label, position edit, speed label, speed edit.
#define IDC_BTN_REFRESH_ONCE       1015
// Axis 0 runs position edit, speed edit, then the two labels. The row formula with k = 0 would
// also give 1031..1034, but in the wrong order, so axis 0 needs its own case.
#define IDC_EDIT_AXIS0_POS         1031
#define IDC_EDIT_AXIS0_SPEED       1032
#define IDC_STATIC_AXIS0_POS       1033
#define IDC_STATIC_AXIS0_SPEED     1034
// The rows take 44 ids for axes 1..11. Axis 2 has 1039..1042 and axis 11 ends at 1078, right
// before the next id, so a further row would collide with it.
#define IDC_AXIS_ROWS_FIRST        1035
#define IDC_CHECK_PERIODIC         1079
// The list index is the command number, so the entries must keep the order of g_motionModes.
#define IDC_COMBO_MODE             1080
#define IDC_EDIT_POSITION          1081
// This id and the next two are enabled as one group by a mode's motion flag.
#define IDC_EDIT_SPEED             1082
#define IDC_EDIT_ACC               1083
#define IDC_EDIT_DEC               1084
#define IDC_BTN_EXECUTE            1085
#define IDC_BTN_STOP               1086
// Shows the count as reported, which may exceed the 12 axes the page handles.
#define IDC_EDIT_AXIS_COUNT        1087
#define IDC_COMBO_AXIS             1088
#define IDC_EDIT_OFFSET            1089
#define IDC_STATIC_MODE            1090
// Its text follows the chosen mode, since the position field also carries the slow homing speed
// and the preset position.
#define IDC_STATIC_POSITION        1091
#define IDC_STATIC_SPEED           1092
#define IDC_STATIC_ACC             1093
#define IDC_STATIC_DEC             1094
#define IDC_STATIC_OFFSET          1095
#define IDC_STATIC_STATE_LABEL     1096
#define IDC_STATIC_STATE           1097
#define IDC_STATIC_ENABLE_LABEL    1098
#define IDC_STATIC_ENABLE          1099
#define IDC_STATIC_BUSY_LABEL      1100
#define IDC_STATIC_BUSY            1101
#define IDC_STATIC_DONE_LABEL      1102
#define IDC_STATIC_DONE            1103
// Breaks the pairing of the ids around it: labels are even before it (1096, 1098) and odd after it
// (1105, 1107).
#define IDC_STATIC_AXIS_COUNT      1104
#define IDC_STATIC_HOME_LABEL      1105
#define IDC_STATIC_HOME            1106
#define IDC_STATIC_LIMIT_POS_LABEL 1107
#define IDC_STATIC_LIMIT_POS       1108
#define IDC_STATIC_LIMIT_NEG_LABEL 1109
#define IDC_STATIC_LIMIT_NEG       1110

#endif
