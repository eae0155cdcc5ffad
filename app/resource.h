// The program's resource and command numbers.
#pragma once

inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDS_ABOUTBOX = 101;
inline constexpr unsigned IDD_TIMESYNC_DIALOG = 102;
inline constexpr unsigned IDD_CALIBRATE = 103;  // measuring the receiver's delay
inline constexpr unsigned IDR_MAINFRAME = 128;
inline constexpr unsigned IDI_STOPPED = 130;  // tray: stopped, or the last run failed
inline constexpr unsigned IDI_SYNCED = 131;   // tray: the last run set the clock
inline constexpr unsigned IDR_TRAY = 131;     // the tray icon's identifier and its menu
inline constexpr unsigned IDS_FREQUENCY = 134;
inline constexpr unsigned IDS_PRECISE = 135;  // the system menu's item for the precise setting
inline constexpr unsigned IDS_HISTORY = 136;  // ...and for the History window
inline constexpr unsigned IDS_CALIBRATE = 137;  // ...and for the receiver's calibration

inline constexpr int IDC_FREQUENCY = 1000;
inline constexpr int IDC_COMMPORT = 1001;
inline constexpr int IDC_STATUS = 1003;
inline constexpr int IDC_TIMEZONE = 1016;
inline constexpr int IDC_GMT = 1021;
inline constexpr int IDC_LOCALTIME = 1022;
inline constexpr int IDC_CALIBRATE_PROGRESS = 1040;  // dialog 103: how far the listening has got
inline constexpr int IDC_CALIBRATE_RESULT = 1041;    // ...and what it found

inline constexpr unsigned IDC_START = 57671;
inline constexpr unsigned IDC_EXIT = 57672;
inline constexpr unsigned IDC_STOP = 57673;

inline constexpr unsigned ID_CLOCK_START = 32771;
inline constexpr unsigned ID_CLOCK_STOP = 32772;
inline constexpr unsigned ID_CLOCK_CONFIGURE = 32773;
inline constexpr unsigned ID_CLOCK_EXIT = 32774;
inline constexpr unsigned ID_CLOCK_HISTORY = 32775;  // the tray menu's twins of the system menu's items
inline constexpr unsigned ID_CLOCK_PRECISE = 32776;
inline constexpr unsigned ID_CLOCK_CALIBRATE = 32777;

inline constexpr unsigned IDM_ABOUTBOX = 0x0010;  // system-menu commands
inline constexpr unsigned IDM_PRECISE = 0x0020;
inline constexpr unsigned IDM_HISTORY = 0x0030;
inline constexpr unsigned IDM_CALIBRATE = 0x0040;

inline constexpr unsigned IDT_CLOCK = 1;  // refreshes the time texts every second
inline constexpr unsigned IDT_SYNC = 2;   // one synchronisation every interval
