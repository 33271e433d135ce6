// Resource numbers of the panel: dialog template, icons and control ids.
#pragma once

// The CLauncherDlg constructor hands this number to CDialog to select the template.
constexpr unsigned IDD_LAUNCHER_DIALOG = 102;

constexpr unsigned IDR_MAINFRAME = 128; // application icon
// Pictures run clockwise from up but control ids go row by row, so no fixed offset links them;
// kButtonIcons does.
constexpr unsigned IDI_UP = 133;
constexpr unsigned IDI_RIGHT_UP = 134;
constexpr unsigned IDI_RIGHT = 135;
constexpr unsigned IDI_RIGHT_DOWN = 136;
constexpr unsigned IDI_DOWN = 137;
constexpr unsigned IDI_LEFT_DOWN = 138;
constexpr unsigned IDI_LEFT = 139;
constexpr unsigned IDI_LEFT_UP = 140;
constexpr unsigned IDI_STOP = 141;
constexpr unsigned IDI_FIRE = 142;

// The message map and DoDataExchange find controls by these ids, so they must agree with the
// template.
constexpr int IDC_LEFT_UP = 1000;
constexpr int IDC_UP = 1001;
constexpr int IDC_RIGHT_UP = 1002;
constexpr int IDC_LEFT = 1003;
constexpr int IDC_LAUNCHER_LIST = 1004;
constexpr int IDC_RIGHT = 1005;
constexpr int IDC_LEFT_DOWN = 1006;
constexpr int IDC_DOWN = 1007;
constexpr int IDC_RIGHT_DOWN = 1008;
constexpr int IDC_STOP = 1009;
constexpr int IDC_FIRE = 1010;
constexpr int IDC_ALL_DEVICES = 1011;
