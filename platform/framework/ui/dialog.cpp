/*
 * Runs a template dialog modally: DoModal creates the window with the procedure that binds it to
 * this object, WM_INITDIALOG fills the controls, and OnOK or OnCancel passes the end code to
 * EndDialog. Commands try the dialog first and then the application object.
 */
#include "framework/ui/dialog.h"

#include "framework/winapp.h"
#include "win32/ui/dialog.h"
#include "win32/ui/window.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace {
constexpr LRESULT kHelpContextBase = 0x20000;
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
  CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  // A dialog that is itself the main window must not become its own owner.
  HWND ownerWindow = owner && owner != this ? owner->GetSafeHwnd() : nullptr;
  if (!CreateDialogFromTemplate(m_nIDHelp, ownerWindow, BoundProcedure()) || !m_hWnd) return -1;
  const INT_PTR result = RunModalLoop(m_hWnd);
  // WM_NCDESTROY clears m_hWnd, so a window destroyed during the loop is not destroyed again.
  if (m_hWnd) {
    ShowWindow(SW_HIDE);
    DestroyWindow();
  }
  return result;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

BOOL CDialog::OnCmdMsg(UINT nID) {
  if (CWnd::OnCmdMsg(nID)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  if (CWnd* help = GetDlgItem(ID_HELP)) {
    CWinApp* app = AfxGetApp();
    const bool handled = HasCommandHandler(ID_HELP) || (app && app->HasCommandHandler(ID_HELP));
    help->ShowWindow(handled ? SW_SHOW : SW_HIDE);
  }
  return TRUE;
}

void CDialog::OnOK() {
  // When UpdateData gives FALSE the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    // Template 102 (0x66) answers 0x20066. The answer is never 0, so CWinApp::OnHelp stops its
    // climb at this dialog.
    case WM_COMMANDHELP: return kHelpContextBase + static_cast<LRESULT>(m_nIDHelp);
    default: return CWnd::WindowProc(message, wParam, lParam);
  }
}
