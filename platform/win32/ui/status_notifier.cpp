#include "win32/ui/status_notifier.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaMethod>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMetaClassInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <utility>
#include <vector>

namespace platform::ui::detail {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
constexpr int kWaitMs = 1000;
constexpr int kAskAgainMs = 5000;

QDBusMessage HostRegisteredQuestion() {
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  return get;
}

WatcherAnswer Interpret(const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ReplyMessage) {
    const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
    return value.toBool() ? WatcherAnswer::kHost : WatcherAnswer::kNoHost;
  }
  switch (QDBusError(reply).type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
      return WatcherAnswer::kAbsent;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return WatcherAnswer::kSilent;
    default:
      // A watcher that cannot say has no host that Qt would show an item on.
      return WatcherAnswer::kNoHost;
  }
}

}  // namespace

// Icons and the tooltip as the protocol has them: pixmaps of ARGB32 in
// network byte order; icon name, pixmaps, title and text.
struct ItemPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};

using ItemPixmaps = QList<ItemPixmap>;

struct ItemToolTip {
  QString iconName;
  ItemPixmaps pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& out, const ItemPixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.argb;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ItemPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.argb;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ItemToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.pixmaps << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ItemToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
  in.endStructure();
  return in;
}

}  // namespace platform::ui::detail

Q_DECLARE_METATYPE(platform::ui::detail::ItemPixmap)
Q_DECLARE_METATYPE(platform::ui::detail::ItemPixmaps)
Q_DECLARE_METATYPE(platform::ui::detail::ItemToolTip)

namespace platform::ui::detail {
namespace {

// The icon at the sizes it was drawn at, or at those panels commonly ask for.
ItemPixmaps PixmapsOf(const QIcon& icon) {
  ItemPixmaps pixmaps;
  if (icon.isNull()) return pixmaps;
  QList<QSize> sizes = icon.availableSizes();
  if (sizes.isEmpty()) sizes = {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48)};
  for (const QSize& size : sizes) {
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    ItemPixmap pixmap{image.width(), image.height(), {}};
    pixmap.argb.reserve(static_cast<qsizetype>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x)
        for (int shift : {24, 16, 8, 0}) pixmap.argb.append(static_cast<char>((line[x] >> shift) & 0xff));
    }
    pixmaps << pixmap;
  }
  return pixmaps;
}

void NoteReader(const QString& connection);

const char kItemIntrospection[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    "  <interface name=\"org.kde.StatusNotifierItem\">\n"
    "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
    "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
    "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
    "    <method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "    <method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "    <method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "    <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n"
    "    <signal name=\"NewTitle\"/>\n"
    "    <signal name=\"NewIcon\"/>\n"
    "    <signal name=\"NewAttentionIcon\"/>\n"
    "    <signal name=\"NewOverlayIcon\"/>\n"
    "    <signal name=\"NewMenu\"/>\n"
    "    <signal name=\"NewToolTip\"/>\n"
    "    <signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property_name\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" direction=\"out\"/></method>\n"
    "    <method name=\"GetAll\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"values\" type=\"a{sv}\" direction=\"out\"/></method>\n"
    "    <method name=\"Set\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property_name\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" direction=\"in\"/></method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" direction=\"out\"/></method>\n"
    "  </interface>\n"
    "</node>\n";

// Qt's D-Bus icon shows the executable's name as the title and only the tip
// as the tooltip, and cannot say who reads it. This object takes the item's
// path over from Qt's on the item's connection: it serves the properties
// itself, hands the methods on to Qt's adaptor, and sends the signals Qt's
// adaptor raises. A connection that reads the item is a host showing it
// (KDE's watcher cannot be asked that), so every reader is made known.
class ItemObject : public QDBusVirtualObject {
  Q_OBJECT

 public:
  ItemObject(QObject* item, QObject* qtAdaptor, ItemLooks looks, QString connection)
      : QDBusVirtualObject(item), m_qt(qtAdaptor), m_looks(std::move(looks)), m_connection(std::move(connection)) {
    for (const char* signal : {SIGNAL(NewTitle()), SIGNAL(NewIcon()), SIGNAL(NewAttentionIcon()),
                               SIGNAL(NewOverlayIcon()), SIGNAL(NewMenu()), SIGNAL(NewToolTip())})
      connect(qtAdaptor, signal, this, SLOT(Relay()));
    connect(qtAdaptor, SIGNAL(NewStatus(QString)), this, SLOT(RelayStatus(QString)));
  }

  // A host may have read the item through Qt before the path was taken
  // over: these ask every host to read it again, through this object.
  void AskHostsToReadAgain() {
    for (const char* name : {"NewTitle", "NewIcon", "NewToolTip"}) Send(name);
  }

  QString introspect(const QString&) const override { return QString::fromLatin1(kItemIntrospection); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString interface = message.interface();
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (interface == QLatin1String("org.freedesktop.DBus.Introspectable") && member == QLatin1String("Introspect"))
      return connection.send(message.createReply(introspect(message.path())));
    if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
      NoteReader(message.service());
      const QString asked = args.value(0).toString();
      if (!asked.isEmpty() && asked != kItemInterface)
        return connection.send(message.createErrorReply(QDBusError::UnknownInterface, asked));
      if (member == QLatin1String("GetAll")) return connection.send(message.createReply(QVariant::fromValue(All())));
      if (member == QLatin1String("Get")) {
        const QVariantMap all = All();
        const QString name = args.value(1).toString();
        if (!all.contains(name))
          return connection.send(message.createErrorReply(QDBusError::UnknownProperty, name));
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
      }
      if (member == QLatin1String("Set"))
        return connection.send(message.createErrorReply(QDBusError::PropertyReadOnly, args.value(1).toString()));
    }
    if (interface.isEmpty() || interface == kItemInterface) {
      const QByteArray method = member.toLatin1();
      if (method == "Activate" || method == "SecondaryActivate" || method == "ContextMenu") {
        if (m_qt)
          QMetaObject::invokeMethod(m_qt, method.constData(), Q_ARG(int, args.value(0).toInt()),
                                    Q_ARG(int, args.value(1).toInt()));
        return connection.send(message.createReply());
      }
      if (method == "Scroll") {
        if (m_qt)
          QMetaObject::invokeMethod(m_qt, "Scroll", Q_ARG(int, args.value(0).toInt()),
                                    Q_ARG(QString, args.value(1).toString()));
        return connection.send(message.createReply());
      }
    }
    return connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
  }

 private slots:
  void Relay() {
    const int index = senderSignalIndex();
    if (index >= 0 && sender()) Send(sender()->metaObject()->method(index).name().constData());
  }
  void RelayStatus(const QString& status) { Send("NewStatus", {status}); }

 private:
  void Send(const char* name, const QList<QVariant>& args = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(kItemPath, kItemInterface, QString::fromLatin1(name));
    signal.setArguments(args);
    QDBusConnection(m_connection).send(signal);
  }

  QVariant Read(const char* name) const { return m_qt ? m_qt->property(name) : QVariant(); }

  QString Title() const {
    const QString title = m_looks.title();
    return title.isEmpty() ? Read("Title").toString() : title;
  }

  QVariantMap All() const {
    ItemToolTip tip;
    tip.title = m_looks.tip();
    if (tip.title.isEmpty()) tip.title = Title();
    QVariantMap all;
    for (const char* name : {"Id", "Category", "Status", "IconName", "OverlayIconName", "AttentionIconName",
                             "AttentionMovieName"})
      all.insert(QString::fromLatin1(name), Read(name).toString());
    all.insert(QStringLiteral("Title"), Title());
    all.insert(QStringLiteral("ItemIsMenu"), Read("ItemIsMenu").toBool());
    all.insert(QStringLiteral("Menu"), QVariant::fromValue(Read("Menu").value<QDBusObjectPath>()));
    all.insert(QStringLiteral("IconPixmap"), QVariant::fromValue(PixmapsOf(m_looks.icon())));
    all.insert(QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(ItemPixmaps()));
    all.insert(QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(ItemPixmaps()));
    all.insert(QStringLiteral("ToolTip"), QVariant::fromValue(tip));
    return all;
  }

  QPointer<QObject> m_qt;
  ItemLooks m_looks;
  QString m_connection;
};

QDBusAbstractAdaptor* ItemInterfaceOf(QObject* item) {
  for (QObject* child : item->children()) {
    auto* adaptor = qobject_cast<QDBusAbstractAdaptor*>(child);
    if (!adaptor) continue;
    const QMetaObject* meta = adaptor->metaObject();
    const int index = meta->indexOfClassInfo("D-Bus Interface");
    if (index >= 0 && kItemInterface == QLatin1String(meta->classInfo(index).value())) return adaptor;
  }
  return nullptr;
}

struct AdoptedItem {
  QString connection;
  QPointer<QObject> item;
};

bool IsHostName(const QString& name) {
  return name.startsWith(QLatin1String("org.kde.StatusNotifierHost-")) ||
         name.startsWith(QLatin1String("org.freedesktop.StatusNotifierHost-"));
}

// Listens to the watcher on the shared session connection; Qt's items each
// have a connection of their own.
//
// A watcher's word alone is not enough: KDE's (in kded) says a host is
// registered whether or not one is, and never says when one comes or goes.
// So a host is believed while the watcher says so and one can be seen: a
// host's well-known name on the bus, or a live connection that has read the
// item. A watcher that has been heard announcing hosts keeps count of them
// itself (its host may live in its own process, under no name of its own),
// and is believed alone.
class HostTracker : public QObject {
  Q_OBJECT

 public:
  void Start(WatcherAnswer answer) {
    if (m_started) return;
    m_watcherSays = answer;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      m_answer = Believed();
      return;
    }
    m_started = true;
    Listen();
    auto* names = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &HostTracker::OwnerChanged);
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(HostUnregistered()));
    m_answer = Believed();
    // What was asked before the signals were listened to may have changed.
    Refresh();
  }

  // A connection that has read the item: a host showing it, for as long as
  // the connection lives.
  void NoteReader(const QString& connection) {
    if (connection.isEmpty() || m_readers.contains(connection)) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    Listen();
    m_readers.insert(connection);
    // It may have left before its leaving was listened for.
    QDBusMessage ask = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                      QStringLiteral("NameHasOwner"));
    ask << connection;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(ask, kWaitMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, connection](QDBusPendingCallWatcher* call) {
      call->deleteLater();
      const QDBusMessage reply = call->reply();
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().value(0).toBool()) {
        m_readers.remove(connection);
        Update();
      }
    });
    Update();
  }

  WatcherAnswer Answer() const { return m_answer; }
  std::function<void(WatcherAnswer)> changed;
  std::vector<AdoptedItem> items;

 private slots:
  void HostRegistered() {
    m_watcherAnnounces = true;
    ++m_question;  // an answer still on its way is older than this
    Set(WatcherAnswer::kHost);
  }
  // Another host may remain: only the watcher knows.
  void HostUnregistered() {
    m_watcherAnnounces = true;
    Refresh();
  }

  void NameOwnerChanged(const QString& name, const QString&, const QString& newOwner) {
    if (IsHostName(name)) {
      if (newOwner.isEmpty())
        m_hostNames.remove(name);
      else
        m_hostNames.insert(name);
    }
    if (newOwner.isEmpty()) m_readers.remove(name);
    Update();
  }

 private:
  static inline const QString kBusService = QStringLiteral("org.freedesktop.DBus");
  static inline const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

  // Follows hosts' names and readers' connections from here on, and takes the
  // hosts' names there are now.
  void Listen() {
    if (m_listening) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_listening = bus.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                              SLOT(NameOwnerChanged(QString, QString, QString)));
    const QDBusMessage names = bus.call(
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("ListNames")),
        QDBus::Block, kWaitMs);
    for (const QString& name : names.arguments().value(0).toStringList())
      if (IsHostName(name)) m_hostNames.insert(name);
  }

  void OwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner) {
    m_watcherAnnounces = false;
    if (newOwner.isEmpty()) {
      ++m_question;
      Set(WatcherAnswer::kAbsent);
      return;
    }
    // A name passed straight on: Qt registers its items again only with a
    // watcher that appears on a free name.
    if (!oldOwner.isEmpty()) RegisterItemsAgain();
    Refresh();
  }

  void RegisterItemsAgain() {
    std::erase_if(items, [](const AdoptedItem& adopted) { return !adopted.item; });
    for (const AdoptedItem& adopted : items) {
      QDBusConnection connection(adopted.connection);
      if (!connection.isConnected()) continue;
      QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                         QStringLiteral("RegisterStatusNotifierItem"));
      call << connection.baseService();
      connection.asyncCall(call, kWaitMs);
    }
  }

  void Refresh() {
    const int question = ++m_question;
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(HostRegisteredQuestion(), kWaitMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher* call) {
      call->deleteLater();
      if (question == m_question) Set(Interpret(call->reply()));
    });
  }

  void Set(WatcherAnswer answer) {
    // A silent watcher sends no signal when it recovers: ask it again.
    if (answer == WatcherAnswer::kSilent) {
      const int question = m_question;
      QTimer::singleShot(kAskAgainMs, this, [this, question]() {
        if (question == m_question) Refresh();
      });
    }
    m_watcherSays = answer;
    Update();
  }

  WatcherAnswer Believed() const {
    if (m_watcherSays != WatcherAnswer::kHost || m_watcherAnnounces) return m_watcherSays;
    return m_hostNames.isEmpty() && m_readers.isEmpty() ? WatcherAnswer::kNoHost : WatcherAnswer::kHost;
  }

  void Update() {
    if (!m_started) return;
    const WatcherAnswer answer = Believed();
    if (answer == m_answer) return;
    m_answer = answer;
    if (changed) changed(answer);
  }

  bool m_started = false;
  bool m_listening = false;
  WatcherAnswer m_watcherSays = WatcherAnswer::kAbsent;
  bool m_watcherAnnounces = false;
  QSet<QString> m_hostNames;
  QSet<QString> m_readers;
  WatcherAnswer m_answer = WatcherAnswer::kAbsent;
  int m_question = 0;
};

HostTracker& Tracker() {
  // Goes with the application object, as its connections do.
  static QPointer<HostTracker> tracker;
  if (!tracker) {
    tracker = new HostTracker;
    tracker->setParent(QCoreApplication::instance());
  }
  return *tracker;
}

void NoteReader(const QString& connection) { Tracker().NoteReader(connection); }

}  // namespace

WatcherAnswer AskStatusNotifierWatcher() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return WatcherAnswer::kAbsent;
  return Interpret(bus.call(HostRegisteredQuestion(), QDBus::Block, kWaitMs));
}

QString TakeNewStatusNotifierItem() {
  // Qt gives each D-Bus icon a connection of its own, named after the process
  // and a count of the icons it has made (some only to ask about the tray).
  static QSet<QString> taken;
  static int highest = 0;
  const qint64 pid = QCoreApplication::applicationPid();
  for (int n = highest + 64; n > 0; --n) {
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(pid).arg(n);
    if (taken.contains(name)) continue;
    QDBusConnection connection(name);
    if (!connection.isConnected() || !connection.objectRegisteredAt(kItemPath)) continue;
    taken.insert(name);
    highest = std::max(highest, n);
    return name;
  }
  return {};
}

void AdoptStatusNotifierItem(const QString& connection, ItemLooks looks) {
  QObject* item = QDBusConnection(connection).objectRegisteredAt(kItemPath);
  if (!item) return;
  if (QDBusAbstractAdaptor* qtAdaptor = ItemInterfaceOf(item)) {
    static const bool registered = [] {
      qDBusRegisterMetaType<ItemPixmap>();
      qDBusRegisterMetaType<ItemPixmaps>();
      qDBusRegisterMetaType<ItemToolTip>();
      return true;
    }();
    (void)registered;
    // Qt's registration gives way to the object that serves the item; should
    // that fail, Qt's is put back as it was.
    QDBusConnection bus(connection);
    auto* served = new ItemObject(item, qtAdaptor, std::move(looks), connection);
    bus.unregisterObject(kItemPath);
    if (bus.registerVirtualObject(kItemPath, served)) {
      served->AskHostsToReadAgain();
    } else {
      delete served;
      bus.registerObject(kItemPath, item, QDBusConnection::ExportAdaptors);
    }
  }
  Tracker().items.push_back({connection, item});
}

bool StatusNotifierHostRegistered() { return Tracker().Answer() == WatcherAnswer::kHost; }

void OnStatusNotifierHostsChanged(WatcherAnswer answer, std::function<void(WatcherAnswer)> changed) {
  HostTracker& tracker = Tracker();
  tracker.changed = std::move(changed);
  tracker.Start(answer);
}

}  // namespace platform::ui::detail

#include "status_notifier.moc"
