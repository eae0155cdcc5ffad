// The framework's start and its help command: the parts of CWinApp that need
// the user interface.
#include <QCoreApplication>
#include <cstdio>
#include <initializer_list>

#include "framework/ui/wnd.h"
#include "framework/winapp.h"
#include "win32/error.h"
#include "win32/ui/window.h"

namespace {

void ReportNoOwnPath() {
  const DWORD error = GetLastError();
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::fprintf(stderr, "cannot read the program's own path: %s", text ? text : "unknown error\n");
  if (text) LocalFree(text);
}

}  // namespace

int AfxWinMain(CWinApp* app) {
  if (!app) return -1;
  if (!AfxWinInit(app)) {
    // The profile and the help file are named after the program's path; a
    // guess at either would read and write some other file.
    ReportNoOwnPath();
    return -1;
  }
  if (!app->InitApplication()) return -1;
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
