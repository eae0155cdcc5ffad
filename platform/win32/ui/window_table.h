// The layer's process-wide table of windows: a handle for each window, its
// message procedure, its parent and its picture. Dialogs, controls and the
// framework's CWnd make their handles here.
#pragma once

#include <functional>
#include <vector>

#include "win32/ui/user_types.h"

class QWidget;

namespace platform::ui {

using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// A new handle, never used before in this process. A window without a parent is
// a top-level window (it hears HWND_BROADCAST); `widget` is its picture, if it
// has one (not owned: the table forgets it when it is deleted).
HWND CreateWindowHandle(WindowProcedure procedure, HWND parent = nullptr,
                        QWidget* widget = nullptr);

// The window's default processing (DefWindowProcA): what a dialog's or a
// control's kind does with the messages its procedure leaves to it.
void SetDefaultProcedure(HWND window, WindowProcedure procedure);
// A top-level window may have an owner: it stays above it, and GetParent gives it.
void SetOwner(HWND window, HWND owner);

// Children of `parent`, in the order they were made.
std::vector<HWND> ChildWindows(HWND parent);
// Top-level windows with a picture, in the order they were made.
std::vector<HWND> TopLevelWindowsWithPicture();

QWidget* WidgetFromHandle(HWND window);
HWND HandleFromWidget(const QWidget* widget);  // null for a widget without a handle

// Hands a message to its window's procedure, or to every top-level window for
// HWND_BROADCAST; what SendMessageA calls once the user interface is running.
LRESULT DispatchToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::ui
