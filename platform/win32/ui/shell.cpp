#include "win32/ui/shell.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "win32/ui/icon_image.h"
#include "win32/ui/internal.h"
#include "win32/ui/shell_seam.h"
#include "win32/ui/window.h"

namespace {

struct NotifyIcon {
  std::unique_ptr<QSystemTrayIcon> tray;
  HWND callbackWindow = nullptr;
  UINT callbackMessage = 0;
};

using IconKey = std::pair<HWND, UINT>;

std::map<IconKey, NotifyIcon>& Icons() {
  static std::map<IconKey, NotifyIcon> icons;
  return icons;
}

platform::ui::ShellRecorder*& ActiveRecorder() {
  static platform::ui::ShellRecorder* recorder = nullptr;
  return recorder;
}

UINT MouseMessageFor(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Context: return WM_RBUTTONUP;
    case QSystemTrayIcon::DoubleClick: return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Trigger: return WM_LBUTTONUP;
    case QSystemTrayIcon::MiddleClick: return WM_MBUTTONUP;
    case QSystemTrayIcon::Unknown: break;
  }
  return 0;
}

// Looked up at each event: a later NIM_MODIFY may change where events go.
void Notify(const IconKey& key, QSystemTrayIcon::ActivationReason reason) {
  auto it = Icons().find(key);
  const UINT mouseMessage = MouseMessageFor(reason);
  if (it == Icons().end() || !mouseMessage) return;
  const NotifyIcon& icon = it->second;
  if (icon.callbackWindow && icon.callbackMessage)
    PostMessageA(icon.callbackWindow, icon.callbackMessage, key.second,
                 static_cast<LPARAM>(mouseMessage));
}

void Apply(NotifyIcon& icon, const NOTIFYICONDATAA& data) {
  if (data.uFlags & NIF_ICON) icon.tray->setIcon(platform::ui::IconToQIcon(data.hIcon));
  if (data.uFlags & NIF_TIP) {
    const std::size_t length = strnlen(data.szTip, sizeof data.szTip);
    icon.tray->setToolTip(QString::fromLocal8Bit(data.szTip, static_cast<qsizetype>(length)));
  }
  if (data.uFlags & NIF_MESSAGE) {
    icon.callbackWindow = data.hWnd;
    icon.callbackMessage = data.uCallbackMessage;
  }
}

BOOL Perform(DWORD operation, const NOTIFYICONDATAA& data) {
  const IconKey key{data.hWnd, data.uID};
  auto it = Icons().find(key);
  switch (operation) {
    case NIM_ADD: {
      if (it != Icons().end() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return FALSE;
      NotifyIcon& icon = Icons()[key];
      icon.tray = std::make_unique<QSystemTrayIcon>();
      QObject::connect(icon.tray.get(), &QSystemTrayIcon::activated, icon.tray.get(),
                       [key](QSystemTrayIcon::ActivationReason reason) { Notify(key, reason); });
      Apply(icon, data);
      icon.tray->show();
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == Icons().end()) return FALSE;
      Apply(it->second, data);
      return TRUE;
    case NIM_DELETE:
      if (it == Icons().end()) return FALSE;
      it->second.tray->hide();
      Icons().erase(it);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
  if (!data) return FALSE;
  platform::ui::ShellRecorder* recorder = ActiveRecorder();
  BOOL result = FALSE;
  if (recorder && recorder->TakeFailure()) {
    Icons().erase({data->hWnd, data->uID});
  } else if (data->cbSize == NOTIFYICONDATAA_V1_SIZE) {
    result = Perform(message, *data);
  }
  if (recorder) recorder->Record(message, *data, result);
  return result;
}

namespace platform::ui {

bool NotificationAreaAvailable() {
  if (const ShellRecorder* recorder = ActiveRecorder(); recorder && recorder->AreaAvailable())
    return *recorder->AreaAvailable();
  return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
         QSystemTrayIcon::isSystemTrayAvailable();
}

ShellRecorder::ShellRecorder() { ActiveRecorder() = this; }
ShellRecorder::~ShellRecorder() {
  if (ActiveRecorder() == this) ActiveRecorder() = nullptr;
}

void ShellRecorder::Record(DWORD operation, const NOTIFYICONDATAA& data, BOOL result) {
  m_calls.push_back({operation, data, result});
}

bool ShellRecorder::TakeFailure() { return std::exchange(m_failNext, false); }

QSystemTrayIcon* NotifyIconObject(HWND window, UINT id) {
  auto it = Icons().find({window, id});
  return it != Icons().end() ? it->second.tray.get() : nullptr;
}

}  // namespace platform::ui

namespace platform::ui::detail {

void RemoveAllNotifyIcons() { Icons().clear(); }

}  // namespace platform::ui::detail
