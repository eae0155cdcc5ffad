// CWnd: a framework object bound to a window handle, whose messages reach its
// WindowProc and, through it, the handlers of its message map. Dialogs build on it.
#pragma once

#include <map>
#include <memory>

#include "framework/cmdtarget.h"
#include "framework/cstring.h"
#include "framework/ui/menu.h"
#include "win32/ui/help.h"
#include "win32/ui/timer.h"
#include "win32/ui/user_types.h"
#include "win32/ui/window_table.h"

class CDataExchange;

inline constexpr UINT ID_HELP = 57670;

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

  // The window's texts and look.
  void SetWindowText(LPCSTR text);
  void GetWindowText(CString& text) const;
  BOOL ShowWindow(int command);
  BOOL IsIconic() const;
  BOOL IsWindowVisible() const;
  void GetClientRect(RECT* rect) const;
  HICON SetIcon(HICON icon, BOOL bigIcon);

  // A control of this dialog, as an object that lives while this one does;
  // null when there is no such control.
  CWnd* GetDlgItem(int id) const;
  void SetDlgItemText(int id, LPCSTR text);
  int GetDlgItemText(int id, CString& text) const;
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // The system menu, as an object that lives while this one does; `revert`
  // puts the standard one back and gives null.
  CMenu* GetSystemMenu(BOOL revert) const;

  // Help for this program: the help file at `dwData`, through the top-level
  // window; a box "Failed to launch help." when it cannot be shown.
  virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);
  // Data exchange between the controls and the members (DoDataExchange).
  virtual BOOL UpdateData(BOOL saveAndValidate = TRUE);

 protected:
  // Every message of the window: commands to OnCmdMsg, F1 (WM_HELP) to the
  // help command of the main window, the rest to the message map, and what
  // nobody handles to DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default processing of the message being handled.
  LRESULT Default();

  virtual void DoDataExchange(CDataExchange* pDX);

  // Handlers that a map may name and that derived handlers call for the default.
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnTimer(UINT_PTR nIDEvent);
  void OnDestroy();
  void OnPaint();

  // The procedure that binds a handle made elsewhere (a dialog's) to this object;
  // after WM_NCDESTROY the object lets go of the handle.
  platform::ui::WindowProcedure BoundProcedure();

 private:
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  CurrentMessage m_current{};

  // Objects for windows and menus that this one only looks at.
  mutable std::map<HWND, std::unique_ptr<CWnd>> m_lookedAt;
  mutable std::unique_ptr<CMenu> m_systemMenu;
  void ForgetLookedAt() const;
};

// What DoDataExchange is given: the direction and the dialog.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls to members
  CWnd* m_pDlgWnd;
};

// The text of control `id` to or from `value`.
void DDX_Text(CDataExchange* pDX, int id, CString& value);
