#include "framework/ui/wnd.h"

#include "win32/ui/window.h"

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

CWnd::~CWnd() {
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

BOOL CWnd::CreateHandle(HWND parent) {
  if (m_hWnd) return FALSE;
  m_hWnd = platform::ui::CreateWindowHandle(BoundProcedure(), parent);
  return TRUE;
}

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

LRESULT CWnd::WindowProc(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }

platform::ui::WindowProcedure CWnd::BoundProcedure() {
  return [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) m_hWnd = nullptr;
    return result;
  };
}
