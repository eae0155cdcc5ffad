// CDialog: a dialog from one of the program's templates, run modally.
#pragma once

#include "framework/ui/wnd.h"

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)

 public:
  // Template `nIDTemplate`, which is also the dialog's help context (0x20000 +
  // its number). Without a parent the main window, if any, owns the dialog.
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

  // Makes the window, runs it until EndDialog, destroys it and gives the end
  // code; -1 when the window cannot be made.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);

  // Commands not handled here go to the application object.
  BOOL OnCmdMsg(UINT nID) override;

 protected:
  // Fills the controls from the members and shows the Help button only when
  // someone handles the help command. TRUE: the focus goes to the first tab stop.
  virtual BOOL OnInitDialog();
  virtual void OnOK();      // UpdateData(TRUE), then the end with IDOK
  virtual void OnCancel();  // the end with IDCANCEL

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDHelp;
  CWnd* m_pParentWnd;

  DECLARE_MESSAGE_MAP()
};
