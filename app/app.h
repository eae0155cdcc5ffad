// CTimeSyncApp: the application object. The program's whole life is one modal
// run of the main dialog; the application answers the help command.
#pragma once

#include "framework/winapp.h"

class CTimeSyncApp : public CWinApp {
 public:
  CTimeSyncApp();
  ~CTimeSyncApp() override;

  // Runs the main dialog until it ends; FALSE, so no message loop follows.
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

// The one application object.
extern CTimeSyncApp theApp;
