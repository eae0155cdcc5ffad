// Driving the program's dialogs as a user would, from inside their modal runs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "framework/ui/dialog.h"
#include "win32/message_box.h"
#include "win32/profile.h"
#include "win32/ui/window.h"
#include "win32/ui/window_table.h"

// Runs `steps` inside the dialog's modal run once its window is shown, then
// closes it as the close box would if the steps left it open, so a test never
// hangs. Gives DoModal's result.
template <class Dialog>
INT_PTR RunDialog(Dialog& dialog, const std::function<void(Dialog&)>& steps) {
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!dialog.GetSafeHwnd() || !dialog.IsWindowVisible()) return;
    poll.stop();
    steps(dialog);
    if (dialog.GetSafeHwnd()) dialog.PostMessage(WM_COMMAND, IDCANCEL, 0);
  });
  poll.start();
  return dialog.DoModal();
}

// The shown top-level window captioned `caption`, or null.
inline QWidget* ShownWindow(const char* caption) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->windowTitle() == QString::fromLatin1(caption)) return widget;
  return nullptr;
}

// Runs `action` on the window captioned `caption` as soon as it shows, from
// inside whatever loop is running then (a nested dialog's own).
class WhenWindowShown {
 public:
  WhenWindowShown(const char* caption, std::function<void(QWidget*)> action)
      : m_caption(caption), m_action(std::move(action)) {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* shown = ShownWindow(m_caption.c_str());
      if (!shown) return;
      m_timer.stop();
      ++m_count;
      m_action(shown);
    });
    m_timer.start();
  }
  int Count() const { return m_count; }

 private:
  std::string m_caption;
  QTimer m_timer;
  std::function<void(QWidget*)> m_action;
  int m_count = 0;
};

// The text of a dialog's control, as GetWindowText gives it.
inline std::string ControlText(const CWnd& dialog, int id) {
  CString text;
  dialog.GetDlgItemText(id, text);
  return text.str();
}

// The program's profile, horalink.INI in the profile folder, as the dialog
// reads and writes it.
inline void StoreEntry(const char* section, const char* entry, const char* value) {
  WritePrivateProfileStringA(section, entry, value, "horalink.INI");
}
inline std::optional<std::string> StoredEntry(const char* section, const char* entry) {
  char buffer[4096];
  GetPrivateProfileStringA(section, entry, "\x01", buffer, sizeof buffer, "horalink.INI");
  return std::string(buffer) == "\x01" ? std::nullopt : std::optional<std::string>(buffer);
}
