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

// Qt's D-Bus icon shows the executable's name as the title and only the tip
// as the tooltip. This adaptor takes the place of Qt's for the item's
// interface (the last adaptor made for an interface is the one the bus
// reaches) and hands everything else on to Qt's.
class ItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_CLASSINFO("D-Bus Introspection",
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
              "  </interface>\n")
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(platform::ui::detail::ItemPixmaps IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ overlayIconName)
  Q_PROPERTY(platform::ui::detail::ItemPixmaps OverlayIconPixmap READ overlayIconPixmap)
  Q_PROPERTY(QString AttentionIconName READ attentionIconName)
  Q_PROPERTY(platform::ui::detail::ItemPixmaps AttentionIconPixmap READ attentionIconPixmap)
  Q_PROPERTY(QString AttentionMovieName READ attentionMovieName)
  Q_PROPERTY(platform::ui::detail::ItemToolTip ToolTip READ toolTip)

 public:
  ItemAdaptor(QObject* item, QObject* qtAdaptor, ItemLooks looks)
      : QDBusAbstractAdaptor(item), m_qt(qtAdaptor), m_looks(std::move(looks)) {
    for (const char* signal : {SIGNAL(NewTitle()), SIGNAL(NewIcon()), SIGNAL(NewAttentionIcon()),
                               SIGNAL(NewOverlayIcon()), SIGNAL(NewMenu()), SIGNAL(NewToolTip()),
                               SIGNAL(NewStatus(QString))})
      connect(qtAdaptor, signal, this, signal);
  }

  QString id() const { return Read("Id").toString(); }
  QString category() const { return Read("Category").toString(); }
  QString title() const {
    const QString title = m_looks.title();
    return title.isEmpty() ? Read("Title").toString() : title;
  }
  QString status() const { return Read("Status").toString(); }
  bool itemIsMenu() const { return Read("ItemIsMenu").toBool(); }
  QDBusObjectPath menu() const { return Read("Menu").value<QDBusObjectPath>(); }
  QString iconName() const { return Read("IconName").toString(); }
  ItemPixmaps iconPixmap() const { return PixmapsOf(m_looks.icon()); }
  QString overlayIconName() const { return Read("OverlayIconName").toString(); }
  ItemPixmaps overlayIconPixmap() const { return {}; }
  QString attentionIconName() const { return Read("AttentionIconName").toString(); }
  ItemPixmaps attentionIconPixmap() const { return {}; }
  QString attentionMovieName() const { return Read("AttentionMovieName").toString(); }
  ItemToolTip toolTip() const {
    ItemToolTip tip;
    tip.title = m_looks.tip();
    if (tip.title.isEmpty()) tip.title = title();
    return tip;
  }

 public slots:
  void Activate(int x, int y) { Forward("Activate", x, y); }
  void SecondaryActivate(int x, int y) { Forward("SecondaryActivate", x, y); }
  void ContextMenu(int x, int y) { Forward("ContextMenu", x, y); }
  void Scroll(int delta, const QString& orientation) {
    if (m_qt) QMetaObject::invokeMethod(m_qt, "Scroll", Q_ARG(int, delta), Q_ARG(QString, orientation));
  }

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewMenu();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  QVariant Read(const char* name) const { return m_qt ? m_qt->property(name) : QVariant(); }
  void Forward(const char* method, int x, int y) {
    if (m_qt) QMetaObject::invokeMethod(m_qt, method, Q_ARG(int, x), Q_ARG(int, y));
  }

  QPointer<QObject> m_qt;
  ItemLooks m_looks;
};

QDBusAbstractAdaptor* ItemInterfaceOf(QObject* item) {
  for (QObject* child : item->children()) {
    auto* adaptor = qobject_cast<QDBusAbstractAdaptor*>(child);
    if (!adaptor || qobject_cast<ItemAdaptor*>(adaptor)) continue;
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

// Listens to the watcher on the shared session connection; Qt's items each
// have a connection of their own.
class HostTracker : public QObject {
  Q_OBJECT

 public:
  void Start(WatcherAnswer answer) {
    if (m_started) return;
    m_answer = answer;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    m_started = true;
    auto* names = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &HostTracker::OwnerChanged);
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(HostUnregistered()));
    // What was asked before the signals were listened to may have changed.
    Refresh();
  }

  WatcherAnswer Answer() const { return m_answer; }
  std::function<void(WatcherAnswer)> changed;
  std::vector<AdoptedItem> items;

 private slots:
  void HostRegistered() {
    ++m_question;  // an answer still on its way is older than this
    Set(WatcherAnswer::kHost);
  }
  // Another host may remain: only the watcher knows.
  void HostUnregistered() { Refresh(); }

 private:
  void OwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner) {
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
    if (answer == m_answer) return;
    m_answer = answer;
    if (changed) changed(answer);
  }

  bool m_started = false;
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
    new ItemAdaptor(item, qtAdaptor, std::move(looks));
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
