// Test seam of the notification area: what the program asked of it, and a
// notification area that refuses.
#pragma once

#include <optional>
#include <vector>

#include "win32/ui/shell.h"

class QString;
class QSystemTrayIcon;

namespace platform::ui {

struct ShellCall {
  DWORD operation;
  NOTIFYICONDATAA data;  // a copy, as the record was when the call was made
  BOOL result;
};

// Records every Shell_NotifyIconA call while it lives (one recorder at a time);
// the calls still take effect.
class ShellRecorder {
 public:
  ShellRecorder();
  ~ShellRecorder();
  ShellRecorder(const ShellRecorder&) = delete;
  ShellRecorder& operator=(const ShellRecorder&) = delete;

  const std::vector<ShellCall>& Calls() const { return m_calls; }
  // The next call fails, as with a notification area that has just restarted:
  // it has also lost any icon it held for that window and identifier.
  void FailNextCall() { m_failNext = true; }
  // NotificationAreaAvailable() gives this while the recorder lives.
  void SetAreaAvailable(bool available) { m_available = available; }
  const std::optional<bool>& AreaAvailable() const { return m_available; }

  void Record(DWORD operation, const NOTIFYICONDATAA& data, BOOL result);
  bool TakeFailure();

 private:
  std::vector<ShellCall> m_calls;
  bool m_failNext = false;
  std::optional<bool> m_available;
};

// The tip the icon of a window and identifier holds, shown or not; empty
// without such an icon.
QString NotifyIconTip(HWND window, UINT id);

// The Qt object that shows the icon of a window and identifier, or null.
QSystemTrayIcon* NotifyIconObject(HWND window, UINT id);

}  // namespace platform::ui
