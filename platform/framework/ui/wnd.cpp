/*
 * Binds a window handle to an object and routes the window's messages. The procedure from
 * BoundProcedure picks up the handle, records the current message for Default, calls WindowProc,
 * and lets go of the handle after WM_NCDESTROY. WindowProc separates commands and F1 from the
 * rest, which goes to the message map and, if unhandled, to DefWindowProc. The objects that
 * GetDlgItem and GetSystemMenu return are cached here and own nothing, so they last no longer than
 * the window.
 */
#include "framework/ui/wnd.h"

#include <vector>

#include "framework/ui/menu.h"
#include "framework/winapp.h"
#include "win32/ui/dialog.h"
#include "win32/ui/window.h"

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

namespace {

// A CWnd for a window that another object owns: it never destroys it.
class LookingWnd : public CWnd {
 public:
  explicit LookingWnd(HWND window) { m_hWnd = window; }
  // Cleared before ~CWnd runs, which would otherwise destroy the other object's window.
  ~LookingWnd() override { m_hWnd = nullptr; }
};

}  // namespace

CWnd::~CWnd() {
  // Derived parts are already gone here, so messages sent by this destruction reach CWnd's own
  // virtual methods, not the overrides. A class whose handlers must see them has to destroy the
  // window earlier.
  if (m_hWnd) ::DestroyWindow(m_hWnd);
  ForgetLookedAt();
}

void CWnd::ForgetLookedAt() const {
  m_lookedAt.clear();
  // Detached first because ~CMenu would destroy the menu, which belongs to the window.
  if (m_systemMenu) m_systemMenu->Detach();
  m_systemMenu.reset();
}

BOOL CWnd::CreateHandle(HWND parent) {
  if (m_hWnd) return FALSE;
  m_hWnd = platform::ui::CreateWindowHandle(BoundProcedure(), parent);
  return TRUE;
}

// m_hWnd is not cleared here: the bound procedure does that when WM_NCDESTROY arrives.
BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  return ::SetTimer(m_hWnd, id, elapse, timerProc);
}

BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }

void CWnd::GetWindowText(CString& text) const {
  const int length = ::GetWindowTextLengthA(m_hWnd);
  // One extra byte holds the terminating null: a text of 5 characters needs a buffer of 6.
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = ::GetWindowTextA(m_hWnd, buffer.data(), length + 1);
  // Uses the count actually copied, not the length asked for earlier, so no padding enters the
  // string.
  text = CString(buffer.data(), copied);
}

BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
void CWnd::GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CWnd* CWnd::GetDlgItem(int id) const {
  HWND control = ::GetDlgItem(m_hWnd, id);
  if (!control) return nullptr;
  // Keyed by handle, so repeated calls for one control return the same object.
  std::unique_ptr<CWnd>& looked = m_lookedAt[control];
  if (!looked) looked = std::make_unique<LookingWnd>(control);
  return looked.get();
}

void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }

int CWnd::GetDlgItemText(int id, CString& text) const {
  CWnd* control = GetDlgItem(id);
  if (!control) {
    // A missing control empties `text`, so the caller keeps no old value.
    text.Empty();
    return 0;
  }
  control->GetWindowText(text);
  return text.GetLength();
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendDlgItemMessageA(m_hWnd, id, message, wParam, lParam);
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  HMENU menu = ::GetSystemMenu(m_hWnd, revert);
  // The old handle is released without being destroyed. The wrapper itself stays, so a CMenu
  // pointer given out earlier still points to a live object.
  if (m_systemMenu && m_systemMenu->GetSafeHmenu() != menu) m_systemMenu->Detach();
  if (!menu) return nullptr;
  if (!m_systemMenu) m_systemMenu = std::make_unique<CMenu>();
  if (!m_systemMenu->GetSafeHmenu()) m_systemMenu->Attach(menu);
  return m_systemMenu.get();
}

void CWnd::WinHelp(DWORD_PTR dwData, UINT nCmd) {
  CWinApp* app = AfxGetApp();
  // Without an application object there is no help file path, so nothing happens.
  if (!app) return;
  // Help belongs to the program's top-level window.
  HWND top = m_hWnd;
  while (HWND parent = ::GetParent(top)) top = parent;
  if (!::WinHelpA(top, app->m_pszHelpFilePath, nCmd, dwData)) AfxMessageBox(61703);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  // Gives TRUE whatever DoDataExchange did, so only an override can make CDialog::OnOK keep the
  // dialog open.
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange* /*pDX*/) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    // A control's message carries its handle in lParam and its notification code in the high word
    // of wParam. Control 1001 (0x3E9) with code 0x0300 is looked up as 0x030003E9. Code 0, such as
    // a button click, goes on to OnCmdMsg.
    if (lParam != 0 && HIWORD(wParam) != 0) {
      // A control's notification reaches only the handlers of that notification.
      const auto command = static_cast<UINT>(MAKEWPARAM(LOWORD(wParam), HIWORD(wParam)));
      if (const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(GetMessageMap(), WM_COMMAND, command)) {
        entry->pfn(this, 0, 0);
        return 0;
      }
      return DefWindowProc(message, wParam, lParam);
    }
    // Menu commands come here too, as do accelerators, whose high word is 1 but whose lParam is 0.
    // Only the id in the low word is passed on.
    if (OnCmdMsg(LOWORD(wParam))) return 0;
    return DefWindowProc(message, wParam, lParam);
  }
  if (message == WM_HELP) {
    // F1: the help command, to the main window, which asks round the focus.
    if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd)
      ::SendMessageA(main->m_hWnd, WM_COMMAND, ID_HELP, 0);
    return TRUE;
  }
  if (const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(GetMessageMap(), message, 0))
    return entry->pfn(this, wParam, lParam);
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Uses the message as it arrived; arguments that a handler changed have no effect.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

void CWnd::OnSysCommand(UINT /*nID*/, LPARAM /*lParam*/) { Default(); }
void CWnd::OnTimer(UINT_PTR /*nIDEvent*/) { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }

platform::ui::WindowProcedure CWnd::BoundProcedure() {
  return [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages arrive before the creating call returns, so the handle is taken from the first one
    // and handlers can already use m_hWnd.
    if (!m_hWnd) m_hWnd = window;
    // Messages nest (a handler sends others): each keeps its own for Default().
    const CurrentMessage outer = m_current;
    m_current = CurrentMessage{message, wParam, lParam};
    // Members are used after this call, so a handler must not delete the object.
    const LRESULT result = WindowProc(message, wParam, lParam);
    m_current = outer;
    // WM_NCDESTROY is a window's last message. The handle is dropped only after WindowProc has
    // run, since handlers and default processing still need it.
    if (message == WM_NCDESTROY) {
      if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
      m_hWnd = nullptr;
      ForgetLookedAt();
    }
    return result;
  };
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
  CWnd* control = pDX->m_pDlgWnd->GetDlgItem(id);
  // A missing control leaves `value` unchanged in both directions.
  if (!control) return;
  if (pDX->m_bSaveAndValidate)
    control->GetWindowText(value);
  else
    control->SetWindowText(value.GetString());
}
