#include "win32/ui/status_notifier.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QDBusVariant>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace platform::ui::detail {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

QDBusConnectionInterface* SessionBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() ? bus.interface() : nullptr;
}

struct WatcherWatch {
  QPointer<QDBusServiceWatcher> watcher;  // goes with the application object
  std::function<void()> gone;
};

WatcherWatch& Watch() {
  static WatcherWatch watch;
  return watch;
}

// A watcher that has a host: what Qt asks before it makes a D-Bus item.
bool StatusNotifierHostPresent() {
  QDBusConnectionInterface* bus = SessionBus();
  if (!bus || !bus->isServiceRegistered(kWatcherService).value()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService,
                                                    QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusReply<QDBusVariant> registered = QDBusConnection::sessionBus().call(get);
  return registered.isValid() && registered.value().variant().toBool();
}

}  // namespace

bool ShownAsStatusNotifierItems() {
  // Qt's XEmbed icon is a window of its own; its D-Bus item is none, and Qt
  // takes the D-Bus tray for the rest of the process once it has found a host.
  const QWidgetList windows = QApplication::topLevelWidgets();
  if (std::any_of(windows.begin(), windows.end(),
                  [](const QWidget* window) { return window->inherits("QSystemTrayIconSys"); }))
    return false;
  // A platform without trays (offscreen) makes no item whatever the bus holds.
  static bool hostSeen = false;
  if (!hostSeen) hostSeen = QSystemTrayIcon::isSystemTrayAvailable() && StatusNotifierHostPresent();
  return hostSeen;
}

bool StatusNotifierWatcherPresent() {
  QDBusConnectionInterface* bus = SessionBus();
  if (!bus) return false;
  const QDBusReply<bool> registered = bus->isServiceRegistered(kWatcherService);
  return registered.isValid() && registered.value();
}

void OnStatusNotifierWatcherGone(std::function<void()> gone) {
  WatcherWatch& watch = Watch();
  watch.gone = std::move(gone);
  if (watch.watcher || !SessionBus()) return;
  watch.watcher = new QDBusServiceWatcher(kWatcherService, QDBusConnection::sessionBus(),
                                          QDBusServiceWatcher::WatchForOwnerChange,
                                          QCoreApplication::instance());
  // A restarted panel may take the name over without it ever being free: the
  // old owner's items went with it all the same, but the new one takes them
  // back (Qt registers again), so only a name left without owner counts.
  QObject::connect(watch.watcher, &QDBusServiceWatcher::serviceOwnerChanged, watch.watcher,
                   [](const QString&, const QString&, const QString& newOwner) {
                     if (newOwner.isEmpty() && Watch().gone) Watch().gone();
                   });
}

}  // namespace platform::ui::detail
