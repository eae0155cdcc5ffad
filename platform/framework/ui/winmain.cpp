// The framework's start and its help command: the parts of CWinApp that need
// the user interface.
#include <QCoreApplication>
#include <initializer_list>

#include "framework/ui/wnd.h"
#include "framework/winapp.h"
#include "win32/ui/window.h"

int AfxWinMain(CWinApp* app) {
  if (!app || !AfxWinInit(app) || !app->InitApplication()) return -1;
  if (!app->InitInstance()) {
    // A program whose InitInstance has done all its work runs no message loop.
    if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  QCoreApplication::exec();
  return app->ExitInstance();
}

void CWinApp::WinHelp(DWORD_PTR dwData, UINT nCmd) {
  if (m_pMainWnd) m_pMainWnd->WinHelp(dwData, nCmd);
}

void CWinApp::OnHelp() {
  // The first window round the user's attention that knows its help context.
  HWND main = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
  for (HWND start : {GetCapture(), GetFocus(), main ? GetLastActivePopup(main) : nullptr}) {
    for (HWND window = start; window; window = GetParent(window)) {
      if (const LRESULT context = SendMessageA(window, WM_COMMANDHELP, 0, 0)) {
        WinHelp(static_cast<DWORD_PTR>(context), HELP_CONTEXT);
        return;
      }
    }
  }
  WinHelp(0, HELP_CONTEXT);
}
