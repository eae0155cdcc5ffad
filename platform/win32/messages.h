// Window messages as the program sends them. Windows themselves belong to the
// user-interface side of the layer; the kernel side only knows how to hand a
// message to whoever dispatches them, so that command-line programs that send
// no message to a window of their own need no display.
#pragma once

#include <functional>

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(std::uintptr_t{0xFFFF});

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_TIMECHANGE = 0x001E;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;  // from here up: a program's private messages

// Sends a message and waits for it to be handled. HWND_BROADCAST goes to every
// top-level window of this process. Without a dispatcher (no user interface)
// nothing receives it and the result is 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace platform {
using MessageDispatcher = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// Installed by the user-interface side; returns the previous dispatcher.
MessageDispatcher SetMessageDispatcher(MessageDispatcher dispatcher);
}  // namespace platform
