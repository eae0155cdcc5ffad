// Window timers: each tick reaches the window as WM_TIMER with the timer's
// identifier, or calls the given function instead.
#pragma once

#include "win32/ui/user_types.h"

using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD milliseconds);

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Starts, or restarts with the new interval, timer `id` of the window and gives
// `id`; intervals are held between USER_TIMER_MINIMUM and USER_TIMER_MAXIMUM ms.
// Timers belong to windows here: a null window or identifier 0 gives 0.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc);

// FALSE when the window has no such timer. Destroying a window ends its timers.
BOOL KillTimer(HWND window, UINT_PTR id);

namespace platform::ui {
// The interval of the window's timer `id` in milliseconds; 0 when it has none.
UINT TimerInterval(HWND window, UINT_PTR id);
}  // namespace platform::ui
