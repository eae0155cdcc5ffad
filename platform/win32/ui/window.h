// Windows as handles, each with a message procedure; messages between them.
// All of it runs on the user-interface thread.
#pragma once

#include "win32/ui/user_types.h"

inline constexpr UINT WM_NCDESTROY = 0x0082;

BOOL IsWindow(HWND window);

// Sends WM_DESTROY to the window and then to each window below it, ends their
// timers, then sends WM_NCDESTROY to the windows below it and last to the window
// itself, after which none of the handles is valid. A window's picture belongs
// to whoever made it; it is hidden here, not deleted.
BOOL DestroyWindow(HWND window);

// Queues the message for the event loop and returns at once. A window that has
// gone by then does not get it; HWND_BROADCAST reaches the top-level windows
// that exist when it is delivered. Needs Qt's application object.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Raises and activates the window's picture when it has a visible one.
BOOL SetForegroundWindow(HWND window);

// The mouse pointer's position on the screen.
BOOL GetCursorPos(POINT* point);
