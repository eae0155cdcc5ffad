// CWnd: a framework object bound to a window handle, whose messages reach its
// WindowProc. Dialogs build on it.
#pragma once

#include "framework/ui/cmdtarget.h"
#include "win32/ui/timer.h"
#include "win32/ui/window_table.h"

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)

 public:
  CWnd() = default;
  ~CWnd() override;  // destroys a window that is still there
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;  // null until created, and again once destroyed
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // A window with no picture of its own: it takes messages and timers only.
  BOOL CreateHandle(HWND parent = nullptr);
  virtual BOOL DestroyWindow();

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC timerProc);
  BOOL KillTimer(UINT_PTR id);

 protected:
  // Every message of the window. This one handles none and gives 0.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // The procedure that binds a handle made elsewhere (a dialog's) to this object;
  // after WM_NCDESTROY the object lets go of the handle.
  platform::ui::WindowProcedure BoundProcedure();
};
