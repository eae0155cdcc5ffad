// A window that owns a tray icon as the main dialog does: every WM_USER goes to
// the icon, and everything it receives is recorded.
#pragma once

#include "app/tray_icon.h"
#include "ui_test_support.h"

class TrayOwnerWnd : public RecordingWnd {
 public:
  explicit TrayOwnerWnd(CTrayIcon& tray) : m_tray(tray) {}

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    RecordingWnd::WindowProc(message, wParam, lParam);
    if (message == WM_USER) m_tray.HandleNotification(wParam, lParam);
    return 0;
  }

 private:
  CTrayIcon& m_tray;
};
