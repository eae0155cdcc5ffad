#include "app/app.h"

#include "app/main_dialog.h"
#include "framework/ui/wnd.h"

BEGIN_MESSAGE_MAP(CTimeSyncApp, CWinApp)
  ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

// No name: the framework names the application after the executable.
CTimeSyncApp::CTimeSyncApp() : CWinApp(nullptr) {}

CTimeSyncApp::~CTimeSyncApp() = default;

CTimeSyncApp theApp;

BOOL CTimeSyncApp::InitInstance() {
  Enable3dControlsStatic();

  // Constructing the dialog reads the port's settings and may open the
  // stored port at once; the window exists only while DoModal runs.
  CTimeSyncDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // Leaving here destroys the dialog: the port writes its settings back and
  // closes, then the tray icon goes.
  return FALSE;
}
