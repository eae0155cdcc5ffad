// The icon in the desktop's notification area (the system tray).
#pragma once

#include "win32/ui/user_types.h"

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

// The record in the form the program was written for, whose size there was 88
// bytes; cbSize says which form a caller uses, so it holds 88 whatever the
// record measures here.
inline constexpr DWORD NOTIFYICONDATAA_V1_SIZE = 88;

struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[64];
};
using NOTIFYICONDATA = NOTIFYICONDATAA;

// Adds, changes or removes the icon that `data->hWnd` and `data->uID` name,
// taking the fields that `data->uFlags` selects. Mouse events on the icon are
// posted to hWnd as uCallbackMessage with (uID, mouse message): WM_RBUTTONUP for
// the context click, WM_LBUTTONDBLCLK, WM_LBUTTONUP for a single click,
// WM_MBUTTONUP for the middle button. Adding an icon that exists, or changing
// or removing one that does not, fails; so does a record of another size.
//
// On a D-Bus notification area (a StatusNotifierItem host) the host's click
// arrives as WM_LBUTTONDBLCLK, the double-click it has not; and the host shows
// the menu itself: when it is about to, the callback gets WM_RBUTTONUP, and the
// TrackPopupMenu call made for it hands the menu to the host instead of showing
// it, an item chosen there being posted as from the shown menu. The item's
// title, and its tooltip's title while there is no tip, is hWnd's caption. A
// window hidden while its icon's last host goes away is shown again.
//
// On a desktop without a notification area an added icon still counts as
// shown, and appears if a notification area starts later (so does an icon
// added while the D-Bus watcher does not answer: adding waits 1 s at the
// most); ask NotificationAreaAvailable() before hiding a window that only the
// icon could bring back.
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);

namespace platform::ui {

bool NotificationAreaAvailable();

// A tip longer than the record's 63 characters, for the icon of `window` and
// `id`: several lines, shown until a record's NIF_TIP names another. FALSE
// when there is no such icon.
BOOL SetNotifyIconTip(HWND window, UINT id, const char* tip);

}  // namespace platform::ui
