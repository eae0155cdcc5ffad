// The other side of the D-Bus tray, for the shell tests: a stand-in
// StatusNotifierWatcher with a host (where no panel runs, as on a bare Wayland
// compositor), and the calls a host makes on an item and its exported menu.
//
//   sni_probe watcher [--hosts|--kded] [--queue]
//                                  owns the watcher's name until killed; with
//                                  --hosts it has a host only while a process
//                                  has registered as one, and says so when
//                                  one comes or goes; with --kded it says a
//                                  host is registered always, and never
//                                  announces one (as KDE's watcher in kded);
//                                  with --queue it waits in line for a name
//                                  that is owned
//   sni_probe host [--unnamed]     owns org.kde.StatusNotifierHost-PID (as
//                                  plasmashell does; not with --unnamed) and
//                                  registers as a host until killed
//   sni_probe item                 the first item a watcher holds (bus name)
//   sni_probe props SERVICE        the item's properties, one "name=value" a line
//   sni_probe activate SERVICE     Activate(0, 0), a host's click
//   sni_probe context SERVICE      ContextMenu(0, 0)
//   sni_probe layout SERVICE       AboutToShow and GetLayout of the exported menu:
//                                  "id<TAB>label" a line, "-" for a separator
//   sni_probe click SERVICE LABEL  Event(id, "clicked") on the item so labelled
// Exits 0 on success, 1 when a call fails or nothing matches.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

QTextStream& Out() {
  static QTextStream out(stdout);
  return out;
}

int Fail(const QString& why) {
  std::fprintf(stderr, "sni_probe: %s\n", qPrintable(why));
  return 1;
}

}  // namespace

// The watcher, with a host in the same object or hosts that register.
class Watcher : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  Watcher(QObject* parent, bool ownHost, bool announces)
      : QDBusAbstractAdaptor(parent), m_ownHost(ownHost), m_announces(announces) {
    m_hostWatch.setConnection(QDBusConnection::sessionBus());
    m_hostWatch.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&m_hostWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& host) {
      m_hostWatch.removeWatchedService(host);
      m_hosts.removeAll(host);
      if (m_announces) emit StatusNotifierHostUnregistered();
    });
    // An item goes from the list with its process, as real watchers have it.
    m_itemWatch.setConnection(QDBusConnection::sessionBus());
    m_itemWatch.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&m_itemWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& item) {
      m_itemWatch.removeWatchedService(item);
      m_items.removeAll(item);
      emit StatusNotifierItemUnregistered(item);
    });
  }
  QStringList items() const { return m_items; }
  bool hostRegistered() const { return m_ownHost || !m_hosts.isEmpty(); }
  int protocolVersion() const { return 0; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // Callers give a bus name or an object path; Qt gives a name it does not
    // own. The caller's own name is the one that answers, as hosts find.
    Q_UNUSED(service);
    const QString name = message.service();
    if (!m_items.contains(name)) {
      m_items << name;
      m_itemWatch.addWatchedService(name);
    }
    emit StatusNotifierItemRegistered(name);
  }
  void RegisterStatusNotifierHost(const QString&, const QDBusMessage& message) {
    const QString host = message.service();
    if (m_hosts.contains(host)) return;
    m_hosts << host;
    m_hostWatch.addWatchedService(host);
    if (m_announces) emit StatusNotifierHostRegistered();
  }

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();

 private:
  bool m_ownHost;
  bool m_announces;
  QStringList m_items;
  QStringList m_hosts;
  QDBusServiceWatcher m_hostWatch;
  QDBusServiceWatcher m_itemWatch;
};

namespace {

struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};

const QDBusArgument& operator>>(const QDBusArgument& in, Pixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.argb;
  in.endStructure();
  return in;
}

// The icon's colour that tells the program's two states apart: its red ring
// (stopped) or its green rim (set).
QString Hue(const QDBusArgument& pixmaps) {
  int red = 0, green = 0;
  pixmaps.beginArray();
  while (!pixmaps.atEnd()) {
    Pixmap pixmap;
    pixmaps >> pixmap;
    for (qsizetype i = 0; i + 3 < pixmap.argb.size(); i += 4) {
      const auto a = static_cast<unsigned char>(pixmap.argb[i]);
      const auto r = static_cast<unsigned char>(pixmap.argb[i + 1]);
      const auto g = static_cast<unsigned char>(pixmap.argb[i + 2]);
      const auto b = static_cast<unsigned char>(pixmap.argb[i + 3]);
      if (a < 128) continue;
      if (r > 150 && g < 100 && b < 100) ++red;
      if (g > 120 && r < 100 && b < 100) ++green;
    }
  }
  pixmaps.endArray();
  if (!red && !green) return QStringLiteral("none");
  return green > red ? QStringLiteral("green") : QStringLiteral("red");
}

QString Show(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) {
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() == "a(iiay)") return Hue(argument);
    if (argument.currentSignature() == "(sa(iiay)ss)") {
      QString icon, title, text;
      argument.beginStructure();
      argument >> icon;
      argument.beginArray();
      while (!argument.atEnd()) {
        Pixmap skipped;
        argument >> skipped;
      }
      argument.endArray();
      argument >> title >> text;
      argument.endStructure();
      return title;
    }
    return argument.currentSignature();
  }
  if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  return value.toString();
}

int Props(QDBusConnection& bus, const QString& service) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll");
  call << kItemInterface;
  const QDBusMessage reply = bus.call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) return Fail(reply.errorMessage());
  QVariantMap map;
  reply.arguments().at(0).value<QDBusArgument>() >> map;
  for (auto it = map.cbegin(); it != map.cend(); ++it) Out() << it.key() << '=' << Show(it.value()) << '\n';
  return 0;
}

QString MenuPath(QDBusConnection& bus, const QString& service) {
  QDBusInterface item(service, "/StatusNotifierItem", kItemInterface, bus);
  return item.property("Menu").value<QDBusObjectPath>().path();
}

struct MenuEntry {
  int id;
  QString label;  // "-" for a separator
};

QList<MenuEntry> Layout(QDBusConnection& bus, const QString& service, QString* error) {
  QList<MenuEntry> entries;
  const QString path = MenuPath(bus, service);
  if (path.isEmpty() || path == "/NO_DBUSMENU") {
    *error = "the item exports no menu: " + path;
    return entries;
  }
  QDBusMessage show = QDBusMessage::createMethodCall(service, path, kMenuInterface, "AboutToShow");
  show << 0;
  bus.call(show);
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, kMenuInterface, "GetLayout");
  call << 0 << -1 << QStringList();
  const QDBusMessage reply = bus.call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    *error = reply.errorMessage();
    return entries;
  }
  // (revision, (id, properties, [children as variants of (ia{sv}av)]))
  const auto root = reply.arguments().at(1).value<QDBusArgument>();
  int rootId = 0;
  QVariantMap rootProperties;
  root.beginStructure();
  root >> rootId >> rootProperties;
  root.beginArray();
  while (!root.atEnd()) {
    QDBusVariant child;
    root >> child;
    const auto node = child.variant().value<QDBusArgument>();
    MenuEntry entry{};
    QVariantMap properties;
    node.beginStructure();
    node >> entry.id >> properties;
    node.endStructure();
    entry.label = properties.value("type").toString() == "separator"
                      ? QStringLiteral("-")
                      : properties.value("label").toString();
    entries << entry;
  }
  root.endArray();
  root.endStructure();
  return entries;
}

int Call(QDBusConnection& bus, const QString& service, const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", kItemInterface, method);
  call << 0 << 0;
  const QDBusMessage reply = bus.call(call);
  return reply.type() == QDBusMessage::ReplyMessage ? 0 : Fail(reply.errorMessage());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Fail("no session bus");
  const QString command = args.value(0);

  if (command == "watcher") {
    QObject root;
    const bool kded = args.contains("--kded");
    new Watcher(&root, !args.contains("--hosts"), !kded);
    if (!bus.registerObject("/StatusNotifierWatcher", &root)) return Fail("cannot register the watcher");
    const bool queue = args.contains("--queue");
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = bus.interface()->registerService(
        kWatcher,
        queue ? QDBusConnectionInterface::QueueService : QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::AllowReplacement);
    if (!owned.isValid() || owned.value() == QDBusConnectionInterface::ServiceNotRegistered)
      return Fail("cannot own " + kWatcher);
    return app.exec();
  }
  if (command == "host") {
    if (!args.contains("--unnamed")) {
      const QString name = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
      const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = bus.interface()->registerService(name);
      if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered)
        return Fail("cannot own " + name);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher", kWatcher,
                                                       "RegisterStatusNotifierHost");
    call << bus.baseService();
    const QDBusMessage reply = bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) return Fail(reply.errorMessage());
    return app.exec();
  }
  if (command == "item") {
    QDBusInterface watcher(kWatcher, "/StatusNotifierWatcher", kWatcher, bus);
    const QStringList items = watcher.property("RegisteredStatusNotifierItems").toStringList();
    if (items.isEmpty()) return 1;
    // xfce's watcher keeps "name/path"; the bus name is what the calls need.
    Out() << items.first().section('/', 0, 0) << '\n';
    return 0;
  }
  const QString service = args.value(1);
  if (service.isEmpty()) return Fail("no item named");
  if (command == "props") return Props(bus, service);
  if (command == "activate") return Call(bus, service, "Activate");
  if (command == "context") return Call(bus, service, "ContextMenu");
  if (command == "layout" || command == "click") {
    QString error;
    const QList<MenuEntry> entries = Layout(bus, service, &error);
    if (!error.isEmpty()) return Fail(error);
    if (command == "layout") {
      for (const MenuEntry& entry : entries) Out() << entry.id << '\t' << entry.label << '\n';
      return 0;
    }
    for (const MenuEntry& entry : entries) {
      if (entry.label != args.value(2)) continue;
      QDBusMessage call = QDBusMessage::createMethodCall(service, MenuPath(bus, service),
                                                         kMenuInterface, "Event");
      call << entry.id << QStringLiteral("clicked")
           << QVariant::fromValue(QDBusVariant(QVariant(0))) << 0u;
      const QDBusMessage reply = bus.call(call);
      return reply.type() == QDBusMessage::ReplyMessage ? 0 : Fail(reply.errorMessage());
    }
    return Fail("no item labelled " + args.value(2));
  }
  return Fail("unknown command " + command);
}

#include "sni_probe.moc"
