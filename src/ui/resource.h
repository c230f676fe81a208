#pragma once

// Dialog, icon, string and control IDs of the window side. The numbers are fixed: the worker
// side reaches controls by them, and the tests name controls by them.

// Dialogs.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_KV8F6130_ISP_DIALOG = 102;
inline constexpr int IDD_DEVICE_LIST = 103;
inline constexpr int IDD_CHIP_LIST = 129;
inline constexpr int IDD_ROLLING_CODE = 151;

// Icons and strings.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDI_LOAD_FILE = 146;
inline constexpr int IDI_ROLLING_CODE = 154;
inline constexpr int IDS_ABOUTBOX = 101;

// System-menu commands; the low four bits of a command are the system's own.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned SC_MOVE = 0xF010;
inline constexpr unsigned SC_CLOSE = 0xF060;

// Hit-test answer that makes a point of the window move it.
inline constexpr int HTCAPTION = 2;

// Main dialog (102).
inline constexpr int IDC_LOAD_FILE = 1000;
inline constexpr int IDC_START = 1002;
inline constexpr int IDC_TEST_BUTTON = 1003;
inline constexpr int IDC_ISP_DEVICE = 1004;
inline constexpr int IDC_CUSTOMER_DEVICE = 1005;
inline constexpr int IDC_VID = 1006;
inline constexpr int IDC_PID = 1007;
inline constexpr int IDC_PROGRESS = 1008;
inline constexpr int IDC_LIST = 1009;  // also the list of the chip and device lists
inline constexpr int IDC_STATUS = 1010;
inline constexpr int IDC_DEVICE_INFO = 1011;
inline constexpr int IDC_PASSWORD = 1017;
inline constexpr int IDC_ENABLE_ENCRYPTION = 1021;
inline constexpr int IDC_VERSION = 1023;
inline constexpr int IDC_PASSWORD_LABEL = 1024;
inline constexpr int IDC_VID_LABEL = 1025;
inline constexpr int IDC_PID_LABEL = 1026;
inline constexpr int IDC_CHIP_NAME = 1027;
inline constexpr int IDC_CHECKSUM = 1028;
inline constexpr int IDC_BUILD_TIME = 1029;
inline constexpr int IDC_ENABLE_ROLLING_CODE = 1039;
inline constexpr int IDC_SET_ROLLING_CODE = 1040;
inline constexpr int IDC_CS0 = 1042;
inline constexpr int IDC_CS1 = 1043;
inline constexpr int IDC_CS2 = 1044;
inline constexpr int IDC_CS3 = 1045;
inline constexpr int IDC_CODE_SECURITY = 1046;
inline constexpr int IDC_VID_VALUE = 1047;
inline constexpr int IDC_PID_VALUE = 1048;
inline constexpr int IDC_REV_VALUE = 1049;
inline constexpr int IDC_VID_CAPTION = 1050;
inline constexpr int IDC_PID_CAPTION = 1051;
inline constexpr int IDC_REV_CAPTION = 1052;
inline constexpr int IDC_TITLE = 1053;
// IDOK (1, from run_window.h) is the Exit button.

// Device list (103).
inline constexpr int IDC_DEVICE_OK = 1030;
inline constexpr int IDC_DEVICE_CANCEL = 1031;
inline constexpr int IDC_SELECT_ALL = 1032;

// About box (100).
inline constexpr int IDC_ABOUT_VERSION = 1034;

// Rolling-code dialog (151).
inline constexpr int IDC_ROLLING_VALUE = 1035;
inline constexpr int IDC_STEP_VALUE = 1036;
inline constexpr int IDC_START_ADDRESS = 1037;
inline constexpr int IDC_WORD_LENGTH = 1038;
inline constexpr int IDC_WORD_ALIGNMENT = 1041;
