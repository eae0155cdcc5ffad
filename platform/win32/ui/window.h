// Windows as handles, each with a message procedure; messages between them.
// All of it runs on the user-interface thread.
#pragma once

#include <string>

#include "win32/ui/user_types.h"

inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_NCDESTROY = 0x0082;
// The framework's question "which help context is yours?"; 0: none.
inline constexpr UINT WM_COMMANDHELP = 0x0365;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// System commands (WM_SYSCOMMAND); the low four bits are the platform's own.
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

BOOL IsWindow(HWND window);

// Sends WM_DESTROY to the window and then to each window below it, ends their
// timers, then sends WM_NCDESTROY to the windows below it and last to the window
// itself, after which none of the handles is valid. A window's picture belongs
// to whoever made it; it is hidden here, not deleted.
BOOL DestroyWindow(HWND window);

// Queues the message for the event loop and returns at once. A window that has
// gone by then does not get it; HWND_BROADCAST reaches the top-level windows
// that exist when it is delivered. Needs Qt's application object. The one call
// here that any thread may make; from another thread it cannot tell whether
// the window still exists, and gives TRUE.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Raises and activates the window's picture when it has a visible one.
BOOL SetForegroundWindow(HWND window);

// The mouse pointer's position on the screen.
BOOL GetCursorPos(POINT* point);

// What a window's procedure leaves to the system: its kind's default processing
// (a dialog's, a control's), else texts as the caption, system commands
// (close, minimise, restore, move) and WM_CLOSE destroying the window.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// SW_HIDE, SW_SHOW, SW_SHOWNORMAL, SW_RESTORE, SW_MINIMIZE, SW_SHOWMINIMIZED;
// gives whether the window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);  // a top-level window shown minimised
// The window's parent, or for a top-level window its owner.
HWND GetParent(HWND window);

// Through WM_SETTEXT / WM_GETTEXT, so a control's own text is meant.
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int maxCount);  // the length copied
int GetWindowTextLengthA(HWND window);

BOOL GetClientRect(HWND window, RECT* rect);
HWND GetFocus();    // the window with the keyboard focus, or null
HWND GetCapture();  // the window holding the mouse, or null
// The newest visible window owned by `window`, else `window` itself.
HWND GetLastActivePopup(HWND window);

namespace platform::ui {
// What DefWindowProcA does for a window without a kind of its own.
LRESULT GenericWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Copies a text into a WM_GETTEXT buffer of `size` characters; gives the length copied.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer);
bool IsBeingDestroyed(HWND window);
}  // namespace platform::ui
