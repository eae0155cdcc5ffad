#include "win32/ui/shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "win32/ui/icon_image.h"
#include "win32/ui/internal.h"
#include "win32/ui/menu_export.h"
#include "win32/ui/shell_seam.h"
#include "win32/ui/status_notifier.h"
#include "win32/ui/window.h"

namespace {

struct NotifyIcon {
  // The menu a StatusNotifierItem host shows; it outlives the icon that exports it.
  std::unique_ptr<QMenu> exportedMenu;
  // Null while a watcher that does not answer would hold up Qt's making of it.
  std::unique_ptr<QSystemTrayIcon> tray;
  QIcon image;
  QString tip;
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

// A StatusNotifierItem host has no double-click: its click (Activate), the
// primary action, stands for it.
UINT MouseMessageFor(QSystemTrayIcon::ActivationReason reason, bool statusNotifierItem) {
  switch (reason) {
    case QSystemTrayIcon::Context: return WM_RBUTTONUP;
    case QSystemTrayIcon::DoubleClick: return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Trigger: return statusNotifierItem ? WM_LBUTTONDBLCLK : WM_LBUTTONUP;
    case QSystemTrayIcon::MiddleClick: return WM_MBUTTONUP;
    case QSystemTrayIcon::Unknown: break;
  }
  return 0;
}

// Looked up at each event: a later NIM_MODIFY may change where events go.
void Notify(const IconKey& key, QSystemTrayIcon::ActivationReason reason) {
  auto it = Icons().find(key);
  if (it == Icons().end()) return;
  const NotifyIcon& icon = it->second;
  const UINT mouseMessage = MouseMessageFor(reason, icon.exportedMenu != nullptr);
  if (!mouseMessage) return;
  if (icon.callbackWindow && icon.callbackMessage)
    PostMessageA(icon.callbackWindow, icon.callbackMessage, key.second,
                 static_cast<LPARAM>(mouseMessage));
}

// The program shows its tray menu on a right-button release; a host that draws
// the menu itself gets what the program would have shown, asked afresh each
// time the host is about to show it.
void PutMenuForHost(const IconKey& key) {
  auto it = Icons().find(key);
  if (it == Icons().end() || !it->second.exportedMenu) return;
  const NotifyIcon& icon = it->second;
  if (!IsWindow(icon.callbackWindow) || !icon.callbackMessage) return;
  platform::ui::detail::MenuExport exporter(*icon.exportedMenu);
  SendMessageA(icon.callbackWindow, icon.callbackMessage, key.second,
               static_cast<LPARAM>(WM_RBUTTONUP));
}

// Nothing but the icon brings a hidden window back; with the host gone it
// comes back on the screen at once.
void ShowWindowsOfLostIcons() {
  for (auto& [key, icon] : Icons())
    if (icon.exportedMenu && IsWindow(icon.callbackWindow) && !IsWindowVisible(icon.callbackWindow))
      ShowWindow(icon.callbackWindow, SW_RESTORE);
}

// The item's title: the caption of the window the icon stands for.
QString CaptionOf(const IconKey& key) {
  auto it = Icons().find(key);
  if (it == Icons().end() || !IsWindow(it->second.callbackWindow)) return {};
  char caption[256] = {};
  const int length = GetWindowTextA(it->second.callbackWindow, caption, sizeof caption);
  return QString::fromLocal8Bit(caption, length);
}

void ExportMenu(const IconKey& key, NotifyIcon& icon) {
  icon.exportedMenu = std::make_unique<QMenu>();
  QObject::connect(icon.exportedMenu.get(), &QMenu::aboutToShow, icon.exportedMenu.get(),
                   [key]() { PutMenuForHost(key); });
  icon.tray->setContextMenu(icon.exportedMenu.get());
}

void ShowTray(const IconKey& key, NotifyIcon& icon) {
  icon.tray = std::make_unique<QSystemTrayIcon>(icon.image);
  icon.tray->setToolTip(icon.tip);
  QObject::connect(icon.tray.get(), &QSystemTrayIcon::activated, icon.tray.get(),
                   [key](QSystemTrayIcon::ActivationReason reason) { Notify(key, reason); });
  icon.tray->show();
  const QString item = platform::ui::detail::TakeNewStatusNotifierItem();
  if (item.isEmpty()) return;
  platform::ui::detail::AdoptStatusNotifierItem(
      item, {[key]() { return CaptionOf(key); },
             [key]() {
               auto it = Icons().find(key);
               return it != Icons().end() ? it->second.tip : QString();
             },
             [key]() {
               auto it = Icons().find(key);
               return it != Icons().end() ? it->second.image : QIcon();
             }});
  ExportMenu(key, icon);
  // Hosts read the menu before they first show it.
  PutMenuForHost(key);
}

// Qt settles on its kind of tray with the first icon, for the life of the
// process: with a watcher but no host it takes XEmbed, and on Wayland, where
// there is no XEmbed, no tray at all. There an icon waits for a host instead;
// so does one on any platform while the watcher is silent, since Qt's own
// questions would hold the program up.
bool ReadyToShow(platform::ui::detail::WatcherAnswer answer) {
  using platform::ui::detail::WatcherAnswer;
  switch (answer) {
    case WatcherAnswer::kAbsent:
    case WatcherAnswer::kHost: return true;
    case WatcherAnswer::kNoHost: return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    case WatcherAnswer::kSilent: break;
  }
  return false;
}

void HostsChanged(platform::ui::detail::WatcherAnswer answer) {
  using platform::ui::detail::WatcherAnswer;
  if (answer != WatcherAnswer::kHost) ShowWindowsOfLostIcons();
  if (!ReadyToShow(answer)) return;
  // Showing one hands the program its menu, which may add or remove others.
  std::vector<IconKey> waiting;
  for (const auto& [key, icon] : Icons())
    if (!icon.tray) waiting.push_back(key);
  for (const IconKey& key : waiting)
    if (auto it = Icons().find(key); it != Icons().end() && !it->second.tray) ShowTray(key, it->second);
}

void Apply(NotifyIcon& icon, const NOTIFYICONDATAA& data) {
  if (data.uFlags & NIF_ICON) {
    icon.image = platform::ui::IconToQIcon(data.hIcon);
    if (icon.tray) icon.tray->setIcon(icon.image);
  }
  if (data.uFlags & NIF_TIP) {
    const std::size_t length = strnlen(data.szTip, sizeof data.szTip);
    icon.tip = QString::fromLocal8Bit(data.szTip, static_cast<qsizetype>(length));
    if (icon.tray) icon.tray->setToolTip(icon.tip);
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
      Apply(icon, data);
      const platform::ui::detail::WatcherAnswer answer = platform::ui::detail::AskStatusNotifierWatcher();
      const bool ready = ReadyToShow(answer);
      if (ready) ShowTray(key, icon);
      // The program has had its menu asked for meanwhile, and may have
      // removed the icon.
      const auto shown = Icons().find(key);
      if (!ready || (shown != Icons().end() && shown->second.exportedMenu))
        platform::ui::detail::OnStatusNotifierHostsChanged(answer, HostsChanged);
      return TRUE;
    }
    case NIM_MODIFY: {
      if (it == Icons().end()) return FALSE;
      const HWND window = it->second.callbackWindow;
      const UINT message = it->second.callbackMessage;
      Apply(it->second, data);
      // Asked again only for another window: the program's menu handling
      // brings its window to the front, which a change of icon must not do.
      if (window != it->second.callbackWindow || message != it->second.callbackMessage)
        PutMenuForHost(key);
      return TRUE;
    }
    case NIM_DELETE:
      if (it == Icons().end()) return FALSE;
      if (it->second.tray) it->second.tray->hide();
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
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  // An item shown on a D-Bus host is shown nowhere else, whatever Qt finds;
  // and no icon is shown while the watcher is silent.
  for (const auto& [key, icon] : Icons()) {
    if (icon.exportedMenu) return detail::StatusNotifierHostRegistered();
    if (!icon.tray) return false;
  }
  return QSystemTrayIcon::isSystemTrayAvailable();
}

ShellRecorder::ShellRecorder() { ActiveRecorder() = this; }
ShellRecorder::~ShellRecorder() {
  if (ActiveRecorder() == this) ActiveRecorder() = nullptr;
}

void ShellRecorder::Record(DWORD operation, const NOTIFYICONDATAA& data, BOOL result) {
  m_calls.push_back({operation, data, result});
}

bool ShellRecorder::TakeFailure() { return std::exchange(m_failNext, false); }

BOOL SetNotifyIconTip(HWND window, UINT id, const char* tip) {
  auto it = Icons().find({window, id});
  if (it == Icons().end()) return FALSE;
  it->second.tip = QString::fromLocal8Bit(tip ? tip : "");
  if (it->second.tray) it->second.tray->setToolTip(it->second.tip);
  return TRUE;
}

QString NotifyIconTip(HWND window, UINT id) {
  auto it = Icons().find({window, id});
  return it != Icons().end() ? it->second.tip : QString();
}

QSystemTrayIcon* NotifyIconObject(HWND window, UINT id) {
  auto it = Icons().find({window, id});
  return it != Icons().end() ? it->second.tray.get() : nullptr;
}

}  // namespace platform::ui

namespace platform::ui::detail {

void RemoveAllNotifyIcons() { Icons().clear(); }

}  // namespace platform::ui::detail
