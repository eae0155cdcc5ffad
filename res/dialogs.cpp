/*
 * Holds three dialog templates as constant tables and finds one by its number. Each row of
 * kDialogs points at an item array and takes its length from std::size, so a control added to an
 * array is counted without another edit. The tables live for the whole run, so a pointer from
 * FindDialog stays valid and is not to be freed.
 */
#include <algorithm>
#include <iterator>

#include "res/dialog_styles.h"
#include "res/ui_resources.h"

namespace res {
namespace {

// Shared by several items of one dialog, so a search by this number cannot single one out; an item
// that must be found needs its own, as 1003 has.
constexpr unsigned kNoId = 0xFFFF;
// 0x40000000 | 0x10000000 = 0x50000000; every item's style includes it, directly or through the
// two constants below.
constexpr unsigned long kChild = WS_CHILD | WS_VISIBLE;
// SS_LEFT is 0 and adds no bit, so the result is 0x50020000. On a control the bit 0x00020000 means
// WS_GROUP; WS_MINIMIZEBOX has the same value, but only for top-level windows.
constexpr unsigned long kText = kChild | SS_LEFT | WS_GROUP;
// The kind of button is a number in the low bits, not a flag, so rows of another kind, such as
// BS_GROUPBOX, start from kChild instead of adding to this.
constexpr unsigned long kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;

// Context-help identifier of a control of the main dialog: the top bit, the
// dialog's number in the high word, the control's in the low word.
constexpr unsigned long MainHelp(unsigned control) { return 0x80000000ul | (102ul << 16) | control; }

// Dialog 100: the About box.
const DialogItemResource kAboutItems[] = {
    {kNoId, "STATIC", nullptr, 128, kChild | SS_ICON, 0, 11, 17, 20, 20, 0},
    {kNoId, "STATIC", "Horalink Version 1.0.0.3", 0, kText | SS_NOPREFIX, 0, 40, 10, 119, 8, 0},
    {kNoId, "STATIC", "Copyright (C) Veltrane", 0, kText, 0, 40, 25, 139, 8, 0},
    {1, "BUTTON", "OK", 0, kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0, 178, 7, 50, 14, 0},
};

// Dialog 102: the main dialog.
const DialogItemResource kMainItems[] = {
    {57670, "BUTTON", "&Help", 0, kButton, 0, 216, 130, 50, 14, MainHelp(57670)},
    {1001, "COMBOBOX", "", 0, kChild | CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 0, 96, 13, 83, 49,
     MainHelp(1001)},
    {kNoId, "STATIC", "Communication Port", 0, kText, 0, 7, 16, 64, 8, 0},
    {kNoId, "STATIC", "Frequency (integer secs)", 0, kText, 0, 7, 34, 78, 8, 0},
    {1000, "EDIT", "", 0, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 96, 32, 83,
     12, MainHelp(1000)},
    {57671, "BUTTON", "&Start", 0, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 216, 7, 50, 14,
     MainHelp(57671)},
    {57672, "BUTTON", "E&xit", 0, kButton, 0, 216, 86, 50, 14, MainHelp(57672)},
    {57673, "BUTTON", "S&top", 0, kButton, 0, 216, 45, 50, 14, MainHelp(57673)},
    {1022, "STATIC", "Local Time", 0, kText, 0, 106, 84, 83, 8, 0},
    {1021, "STATIC", "GMT", 0, kText, 0, 106, 99, 83, 8, 0},
    {1016, "STATIC", "Time Zone", 0, kText, 0, 106, 114, 83, 8, 0},
    {kNoId, "STATIC", "Local Time", 0, kText, 0, 17, 84, 72, 8, 0},
    {kNoId, "STATIC", "Greenwich Mean Time", 0, kText, 0, 17, 99, 72, 8, 0},
    {kNoId, "STATIC", "System Time Zone", 0, kText, 0, 17, 114, 72, 8, 0},
    {kNoId, "BUTTON", "System Time", 0, kChild | BS_GROUPBOX, 0, 7, 68, 193, 66, 0},
    {1003, "STATIC", "Last Status", 0, kText, 0, 7, 53, 189, 8, 0},
};

// Dialog 103: measuring the receiver's delay.
const DialogItemResource kCalibrateItems[] = {
    {kNoId, "STATIC",
     "Listens to the GPS receiver on the port for about 20 seconds and\n"
     "measures how late its sentences arrive. The computer's clock is\n"
     "the yardstick: keep it set by a time service meanwhile.",
     0, kText | SS_NOPREFIX, 0, 7, 7, 236, 26, 0},
    {1040, "STATIC", "", 0, kText | SS_NOPREFIX, 0, 7, 38, 236, 8, 0},
    {1041, "STATIC", "", 0, kText | SS_NOPREFIX, 0, 7, 50, 236, 26, 0},
    {2, "BUTTON", "Cancel", 0, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 193, 80, 50, 14, 0},
};

// Fields go by position: in the row of 100, the three zeros after the style are the extended
// style, x and y, and 235 by 55 is the size. Only 102 has WS_VISIBLE. DS_SETFONT goes with the
// font name and point size in each row.
const DialogResource kDialogs[] = {
    {100, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0, 0, 235, 55,
     "About Horalink", "MS Sans Serif", 8, kAboutItems, std::size(kAboutItems)},
    {102,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
     WS_EX_APPWINDOW, 0, 0, 273, 151, "Veltrane GPS Clock", "MS Sans Serif", 8, kMainItems,
     std::size(kMainItems)},
    {103, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0, 0, 250, 101,
     "Calibrate Receiver", "MS Sans Serif", 8, kCalibrateItems, std::size(kCalibrateItems)},
};

}  // namespace

const DialogResource* FindDialog(unsigned id) {
  // A linear scan, so the rows need no order; if two shared a number, the first would win.
  auto it = std::find_if(std::begin(kDialogs), std::end(kDialogs),
                         [id](const DialogResource& dialog) { return dialog.id == id; });
  // An iterator of a plain array is a pointer, so a hit is returned as it is: 103 gives the third
  // row. For 101 the scan reaches the end, which must not be read, and the caller gets null.
  return it != std::end(kDialogs) ? it : nullptr;
}

}  // namespace res
