// Resource ids of the program: dialog templates, the icon and the dialogs' control ids. The
// control ids are the program's own (the test program and the dialog tests address controls by
// them); IDOK and IDCANCEL are the buttons 1 and 2.
#pragma once

#define IDI_PROGRAM 100

#define IDD_MESSAGE 200
#define IDD_RELAY_LIST 201
#define IDD_NET_CARD_LIST 202
#define IDD_DEVICE_FLASH 203
#define IDD_NET_CARD_PARA 204

// Message dialog.
#define IDC_MESSAGE_TEXT 1066

// Network card list.
#define IDC_CARD_BOX 1018

// Tester information.
#define IDC_INFO_IP 1019
#define IDC_INFO_MASK 1020
#define IDC_INFO_GATEWAY 1021
#define IDC_INFO_MAC1 1022
#define IDC_INFO_MAC2 1023
#define IDC_INFO_MAC3 1024
#define IDC_INFO_MAC4 1025
#define IDC_INFO_MAC5 1026
#define IDC_INFO_MAC6 1027
#define IDC_INFO_VERSION 1028
#define IDC_INFO_ONLINE_PORT 1029
#define IDC_INFO_WAY 1030
#define IDC_INFO_MULTICAST_PORT 1031
#define IDC_INFO_MODEL 1032
#define IDC_INFO_SN 1033
#define IDC_INFO_FACTORY_DATE 1034
#define IDC_INFO_MAINTENANCE_DATE 1035
#define IDC_INFO_NAME 1036
#define IDC_INFO_RIGHTS 1037
#define IDC_INFO_CONNECT_IP 1038
#define IDC_INFO_WRITE 1055
#define IDC_INFO_GET_MAC 1080

// Card details.
#define IDC_CARD_DETAILS 1043

// Device list. The name edit box takes the id 1036 too: it floats over the list.
#define IDC_DEVICE_LIST 1051
#define IDC_NAME_EDIT 1036
#define IDC_USE_ADDRESS 1062
#define IDC_ADDRESS_BOX 1065
#define IDC_LIST_STATIC 1069
#define IDC_RENAME_FAILURE 1078
// The rename buttons of the list's rows: 61500 + the button's number.
#define IDC_FIRST_RENAME_BUTTON 61500

// The progress line of the card list and of the tester information.
#define IDC_PROGRESS_LINE 1200
