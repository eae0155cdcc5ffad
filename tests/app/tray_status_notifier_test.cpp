// The D-Bus side of the tray: what the watcher says (within a second, even
// when it is hung), how the layer follows its hosts (believed only while one
// can be seen when the watcher never announces them, as KDE's does), the
// item's title and tooltip, and its registration with a watcher that takes
// the name over.
// On a private session bus, with sni_probe as watcher and host. Qt makes no
// D-Bus item offscreen, so an adaptor of the test's own stands in for Qt's.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include "win32/ui/status_notifier.h"

// What Qt's item adaptor offers, as far as the layer hands it on.
class QtItemStandIn : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ id)
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  explicit QtItemStandIn(QObject* item) : QDBusAbstractAdaptor(item) {}
  QString id() const { return QStringLiteral("test_app"); }
  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString status() const { return QStringLiteral("Active"); }
  bool itemIsMenu() const { return false; }
  QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/MenuBar")); }
  std::vector<std::pair<int, int>> activations;

 public slots:
  void Activate(int x, int y) { activations.emplace_back(x, y); }
  void SecondaryActivate(int, int) {}
  void ContextMenu(int, int) {}
  void Scroll(int, const QString&) {}

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewMenu();
  void NewToolTip();
  void NewStatus(const QString& status);
};

namespace {

using platform::ui::detail::WatcherAnswer;

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

const char* Name(WatcherAnswer answer) {
  switch (answer) {
    case WatcherAnswer::kAbsent: return "absent";
    case WatcherAnswer::kSilent: return "silent";
    case WatcherAnswer::kNoHost: return "no host";
    case WatcherAnswer::kHost: return "host";
  }
  return "?";
}

// Runs the event loop until `done`, for what arrives over the bus.
template <typename Condition>
bool Eventually(Condition done, int ms = 10000) {
  QTimer tick;
  tick.start(20);
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

bool WatcherOwned() {
  const auto owned = Bus().interface()->isServiceRegistered(kWatcher);
  return owned.isValid() && owned.value();
}

int WatchersInLine() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListQueuedOwners"));
  call << kWatcher;
  const QDBusMessage reply = Bus().call(call);
  return reply.type() == QDBusMessage::ReplyMessage ? static_cast<int>(reply.arguments().value(0).toStringList().size())
                                                    : 0;
}

bool WatcherHasHost() {
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = Bus().call(get);
  return reply.type() == QDBusMessage::ReplyMessage &&
         reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// The name a host process owns, as sni_probe's hosts name themselves.
QString HostName(const QProcess& host) {
  return QStringLiteral("org.kde.StatusNotifierHost-%1").arg(host.processId());
}

bool HasName(const QString& name, bool owned) {
  const auto answer = Bus().interface()->isServiceRegistered(name);
  return answer.isValid() && answer.value() == owned;
}

// Lets what the bus has already delivered to this process be handled: a call
// answered by the bus daemon comes back after every signal sent before it,
// and the watcher's answers before one of its own.
// Twice: what is handled may ask the watcher again.
void Settle() {
  for (int round = 0; round < 2; ++round) {
    (void)Bus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    (void)platform::ui::detail::AskStatusNotifierWatcher();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

class TrayStatusNotifier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_bus = new QProcess;
    s_bus->start(QStringLiteral("dbus-daemon"),
                 {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (s_bus->waitForReadyRead(10000))
      qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->readLine().trimmed());
  }
  static void TearDownTestSuite() {
    s_bus->kill();
    s_bus->waitForFinished();
    delete s_bus;
    s_bus = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(Bus().isConnected()) << "no private session bus";
  }

  void TearDown() override {
    // The test's own function for changes goes with the test.
    if (m_following) platform::ui::detail::OnStatusNotifierHostsChanged(WatcherAnswer::kAbsent, [](WatcherAnswer) {});
    for (auto& process : m_processes) Stop(*process);
    EXPECT_TRUE(Eventually([] { return !WatcherOwned(); })) << "a watcher outlived its test";
  }

  // sni_probe with `args`, running until stopped.
  QProcess& Start(const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(qEnvironmentVariable("HORALINK_BIN_DIR") + "/sni_probe", args);
    EXPECT_TRUE(process->waitForStarted()) << args.join(' ').toStdString();
    m_processes.push_back(std::move(process));
    return *m_processes.back();
  }

  static void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished();
  }

  // sni_probe with `args` to its end, while this process answers its calls.
  static std::pair<int, QStringList> Run(const QStringList& args) {
    QProcess process;
    process.start(qEnvironmentVariable("HORALINK_BIN_DIR") + "/sni_probe", args);
    if (!Eventually([&] { return process.state() == QProcess::NotRunning; })) {
      process.kill();
      process.waitForFinished();
      return {-1, {}};
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return {process.exitCode(), out.split('\n', Qt::SkipEmptyParts)};
  }

  // Follows the watcher's hosts from what it says now, each change into `heard`.
  void Follow(std::vector<std::string>& heard) {
    m_following = true;
    platform::ui::detail::OnStatusNotifierHostsChanged(
        platform::ui::detail::AskStatusNotifierWatcher(),
        [&heard](WatcherAnswer answer) { heard.emplace_back(Name(answer)); });
  }

  static QProcess* s_bus;
  std::vector<std::unique_ptr<QProcess>> m_processes;
  bool m_following = false;
};

QProcess* TrayStatusNotifier::s_bus = nullptr;

TEST_F(TrayStatusNotifier, TheWatcherIsAskedForAHostAndASilentOneWithinASecond) {
  struct Case {
    const char* what;
    std::vector<QStringList> processes;  // started in order
    bool stopWatcher;
    WatcherAnswer expected;
  };
  const std::vector<Case> cases = {
      {"no watcher", {}, false, WatcherAnswer::kAbsent},
      {"a watcher with a host of its own", {{"watcher"}}, false, WatcherAnswer::kHost},
      {"a watcher whose host has not come", {{"watcher", "--hosts"}}, false, WatcherAnswer::kNoHost},
      {"a watcher with a host registered", {{"watcher", "--hosts"}, {"host"}}, false, WatcherAnswer::kHost},
      {"a watcher that is stopped", {{"watcher"}}, true, WatcherAnswer::kSilent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QStringList& args : c.processes) {
      QProcess& process = Start(args);
      if (args.first() == "watcher") {
        ASSERT_TRUE(Eventually(WatcherOwned));
        if (c.stopWatcher) ::kill(static_cast<pid_t>(process.processId()), SIGSTOP);
      } else {
        ASSERT_TRUE(Eventually(WatcherHasHost));
      }
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const WatcherAnswer answer = platform::ui::detail::AskStatusNotifierWatcher();
    // Qt's own wait would be 25 s; the layer's is one.
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_STREQ(Name(answer), Name(c.expected));
    for (auto& process : m_processes) Stop(*process);
    m_processes.clear();
    ASSERT_TRUE(Eventually([] { return !WatcherOwned(); }));
  }
}

TEST_F(TrayStatusNotifier, HostsComingAndGoingAndTheWatcherLeavingAreFollowed) {
  Start({"watcher", "--hosts"});
  ASSERT_TRUE(Eventually(WatcherOwned));
  std::vector<std::string> heard;
  Follow(heard);
  EXPECT_FALSE(platform::ui::detail::StatusNotifierHostRegistered());

  // Hosts without a name of their own: a watcher that announces them is
  // believed alone.
  QProcess& host = Start({"host", "--unnamed"});
  EXPECT_TRUE(Eventually(platform::ui::detail::StatusNotifierHostRegistered)) << "a host registered";
  Stop(host);
  EXPECT_TRUE(Eventually([] { return !platform::ui::detail::StatusNotifierHostRegistered(); }))
      << "the host left, the watcher stayed";
  Start({"host", "--unnamed"});
  EXPECT_TRUE(Eventually(platform::ui::detail::StatusNotifierHostRegistered)) << "a host came back";
  Stop(*m_processes.front());  // the watcher
  EXPECT_TRUE(Eventually([&heard] { return !heard.empty() && heard.back() == "absent"; }));
  EXPECT_FALSE(platform::ui::detail::StatusNotifierHostRegistered());
  EXPECT_EQ(heard, (std::vector<std::string>{"host", "no host", "host", "absent"}));
}

// KDE's watcher says a host is registered always and never announces one: a
// host is believed only while its name is on the bus or a connection that has
// read the item lives.
TEST_F(TrayStatusNotifier, AWatcherThatNeverAnnouncesHostsIsBelievedOnlyWhileAHostCanBeSeen) {
  Start({"watcher", "--kded"});
  ASSERT_TRUE(Eventually(WatcherOwned));
  ASSERT_EQ(platform::ui::detail::AskStatusNotifierWatcher(), WatcherAnswer::kHost) << "the stand-in says yes";
  std::vector<std::string> heard;
  Follow(heard);
  Settle();
  EXPECT_FALSE(platform::ui::detail::StatusNotifierHostRegistered()) << "no host to be seen";
  heard.clear();  // what an earlier watcher's going left to be heard

  QProcess& first = Start({"host"});
  ASSERT_TRUE(Eventually([&first] { return HasName(HostName(first), true); }));
  EXPECT_TRUE(Eventually(platform::ui::detail::StatusNotifierHostRegistered)) << "a host's name appeared";
  QProcess& second = Start({"host"});
  ASSERT_TRUE(Eventually([&second] { return HasName(HostName(second), true); }));

  const QString firstName = HostName(first);
  Stop(first);
  ASSERT_TRUE(Eventually([&firstName] { return HasName(firstName, false); }));
  Settle();
  EXPECT_TRUE(platform::ui::detail::StatusNotifierHostRegistered()) << "one of two hosts left";

  Stop(second);
  EXPECT_TRUE(Eventually([] { return !platform::ui::detail::StatusNotifierHostRegistered(); }))
      << "the last host's name vanished";
  EXPECT_EQ(heard, (std::vector<std::string>{"host", "no host"}));
}

TEST_F(TrayStatusNotifier, AConnectionThatReadsTheItemIsAHostWhileItLives) {
  const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-4").arg(QCoreApplication::applicationPid());
  QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  ASSERT_TRUE(connection.isConnected());
  QObject item;
  new QtItemStandIn(&item);
  ASSERT_TRUE(connection.registerObject(QStringLiteral("/StatusNotifierItem"), &item,
                                        QDBusConnection::ExportAdaptors));
  ASSERT_EQ(platform::ui::detail::TakeNewStatusNotifierItem(), name);
  platform::ui::detail::AdoptStatusNotifierItem(
      name, {[] { return QStringLiteral("Veltrane GPS Clock"); }, [] { return QString(); }, [] { return QIcon(); }});

  Start({"watcher", "--kded"});
  ASSERT_TRUE(Eventually(WatcherOwned));
  std::vector<std::string> heard;
  Follow(heard);
  Settle();
  EXPECT_FALSE(platform::ui::detail::StatusNotifierHostRegistered());
  heard.clear();

  // A host's reading, by a process that ends when it has read.
  const auto [status, props] = Run({"props", connection.baseService()});
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(props.contains("Title=Veltrane GPS Clock")) << props.join(", ").toStdString();
  EXPECT_TRUE(Eventually([&heard] { return heard.size() >= 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"host", "no host"})) << "believed while the reader lived";
  EXPECT_FALSE(platform::ui::detail::StatusNotifierHostRegistered());

  connection.unregisterObject(QStringLiteral("/StatusNotifierItem"));
  QDBusConnection::disconnectFromBus(name);
}

TEST_F(TrayStatusNotifier, TheItemShowsTheCaptionAndRegistersWithAWatcherThatTakesTheNameOver) {
  // Qt's item: a connection of its own named after the process, the object
  // at the item's path, Qt's adaptor made before the object is registered.
  const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-3").arg(QCoreApplication::applicationPid());
  QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  ASSERT_TRUE(connection.isConnected());
  QObject item;
  auto* qtAdaptor = new QtItemStandIn(&item);
  ASSERT_TRUE(connection.registerObject(QStringLiteral("/StatusNotifierItem"), &item,
                                        QDBusConnection::ExportAdaptors));

  EXPECT_EQ(platform::ui::detail::TakeNewStatusNotifierItem(), name);
  EXPECT_EQ(platform::ui::detail::TakeNewStatusNotifierItem(), QString()) << "an item is found once";

  QString tip;
  QPixmap red(16, 16);
  red.fill(QColor(220, 20, 20));
  platform::ui::detail::AdoptStatusNotifierItem(
      name, {[] { return QStringLiteral("Veltrane GPS Clock"); }, [&tip] { return tip; },
             [red] { return QIcon(red); }});

  const QString service = connection.baseService();
  struct TipCase {
    QString tip;
    QString shown;
  };
  for (const TipCase& c : {TipCase{"", "Veltrane GPS Clock"}, TipCase{"Synchronised", "Synchronised"}}) {
    SCOPED_TRACE(c.tip.toStdString());
    tip = c.tip;
    const auto [status, props] = Run({"props", service});
    ASSERT_EQ(status, 0);
    for (const char* expected : {"Title=Veltrane GPS Clock", "Id=test_app", "Status=Active",
                                 "Menu=/MenuBar", "IconPixmap=red"})
      EXPECT_TRUE(props.contains(expected)) << expected << " in " << props.join(", ").toStdString();
    EXPECT_TRUE(props.contains("ToolTip=" + c.shown)) << props.join(", ").toStdString();
  }
  ASSERT_EQ(Run({"activate", service}).first, 0);
  EXPECT_EQ(qtAdaptor->activations, (std::vector<std::pair<int, int>>{{0, 0}}));

  Start({"watcher", "--hosts"});
  ASSERT_TRUE(Eventually(WatcherOwned));
  platform::ui::detail::OnStatusNotifierHostsChanged(platform::ui::detail::AskStatusNotifierWatcher(),
                                                     [](WatcherAnswer) {});
  Start({"watcher", "--hosts", "--queue"});
  ASSERT_TRUE(Eventually([] { return WatchersInLine() == 2; }));
  Stop(*m_processes.front());  // the name passes straight to the one in line
  const auto registered = [&service] {
    const auto [status, items] = Run({"item"});
    return status == 0 && items == QStringList{service};
  };
  EXPECT_TRUE(Eventually(registered)) << "the item is not registered with the new watcher";

  connection.unregisterObject(QStringLiteral("/StatusNotifierItem"));
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace

#include "tray_status_notifier_test.moc"
