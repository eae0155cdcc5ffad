// Every run of the desktop program, whole-second ones included, reads the
// clock on the dialog's worker: the window takes keys while a run goes on,
// Stop and Exit call a run off so that nothing is set after them, and no run
// starts after them. The tray menu's History... and Set to the Millisecond do
// what the window's own menu does. Clock calls are recorded through the seam;
// the ports lead to the simulated clock or receiver.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "await_run.h"
#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "program_fixture.h"
#include "sim/sim_receiver.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/messages.h"
#include "win32/ui/dialog.h"
#include "win32/ui/icon.h"
#include "win32/ui/menu.h"
#include "win32/ui/window.h"

namespace {

enum class Source { kCommandClock, kSilentClock, kReceiver };

struct RunCase {
  const char* label;
  Source source;
  const char* kind;         // [Clock] Kind; null: not set (the kind is found on the port)
  bool sets;                // the run sets the clock
  const char* statusStart;  // what the status line begins with after the run
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class DialogRunsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    m_previousSetter = platform::SetClockSetter([this](const timespec& when) {
      m_set.push_back(when);
      return 0;
    });
    m_previousStepper = platform::SetClockStepper([this](std::chrono::nanoseconds offset) {
      m_steps.push_back(offset.count());
      return 0;
    });
  }
  void TearDown() override {
    platform::SetClockStepper(m_previousStepper);
    platform::SetClockSetter(m_previousSetter);
  }

  void UseSource(Source source, const char* kind) {
    if (source == Source::kReceiver) {
      m_receiver = std::make_unique<sim::SimReceiver>();
      ASSERT_TRUE(m_receiver->Start());
      Store("Ports", "COM2", m_receiver->DevicePath().c_str());
    } else {
      sim::ClockConfig config;
      if (source == Source::kSilentClock) config.echo = sim::EchoMode::None;
      m_clock = fixtures::StartClock(config);
      ASSERT_NE(m_clock, nullptr);
      Store("Ports", "COM2", m_clock->DevicePath().c_str());
    }
    Store("Communication", "CommPort", "COM2");
    if (kind) Store("Clock", "Kind", kind);
  }

  std::size_t Changes() const { return m_set.size() + m_steps.size(); }
  HICON TrayIcon() const { return m_shell.Calls().empty() ? nullptr : m_shell.Calls().back().data.hIcon; }

  std::vector<timespec> m_set;
  std::vector<long long> m_steps;
  std::unique_ptr<sim::SimClock> m_clock;
  std::unique_ptr<sim::SimReceiver> m_receiver;

 private:
  platform::ClockSetter m_previousSetter;
  platform::ClockStepper m_previousStepper;
};

HICON ProgramIcon(UINT id) {
  return LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(static_cast<WORD>(id)));
}

class WholeSecondRunTest : public DialogRunsTest, public ::testing::WithParamInterface<RunCase> {};

// Each kind of run takes half a second at least (the wait for the clock's
// reply, listening on a new port, a receiver's bursts, the retries of a clock
// that does not echo): a key typed meanwhile is taken during the run, and the
// run's outcome shows when it ends, as it did when the run held the window.
TEST_P(WholeSecondRunTest, GoesOnWhileTheWindowTakesKeysAndShowsItsOutcome) {
  const RunCase& c = GetParam();
  UseSource(c.source, c.kind);
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    ASSERT_TRUE(d.RunUnderWay()) << "the click returns while the clock is read";
    QWidget* edit = platform::ui::WidgetFromHandle(GetDlgItem(d.m_hWnd, IDC_FREQUENCY));
    ASSERT_NE(edit, nullptr);
    const std::string before = ControlText(d, IDC_FREQUENCY);
    QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5"));
    ASSERT_TRUE(PumpUntil([&] { return ControlText(d, IDC_FREQUENCY) != before; }));
    EXPECT_TRUE(d.RunUnderWay()) << "the key was taken during the run, not after it";

    ASSERT_TRUE(AwaitRun(d));
    const std::string status = ControlText(d, IDC_STATUS);
    EXPECT_EQ(status.rfind(c.statusStart, 0), 0u) << status;
    EXPECT_EQ(Changes(), c.sets ? 1u : 0u) << status;
    EXPECT_EQ(TrayIcon(), ProgramIcon(c.sets ? IDI_SYNCED : IDI_STOPPED));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WholeSecondRunTest,
    ::testing::Values(
        RunCase{"CommandClock", Source::kCommandClock, "Command", true, "Last UTC Time Set "},
        RunCase{"FirstRunOnAPort", Source::kCommandClock, nullptr, true, "Last UTC Time Set "},
        RunCase{"NmeaReceiver", Source::kReceiver, nullptr, true, "Last UTC Time Set "},
        RunCase{"ClockThatDoesNotEcho", Source::kSilentClock, "Command", false, "CClockState::WriteCommand() failed!"}),
    [](const auto& test) { return std::string(test.param.label); });

struct StopCase {
  const char* label;
  Source source;
  UINT command;  // Stop's button, the tray menu's Stop, or Exit
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class StopDuringARunTest : public DialogRunsTest, public ::testing::WithParamInterface<StopCase> {};

// Stop or Exit during a whole-second run: from the moment it returns the
// clock is left alone, the run is called off (its end shows nothing), and no
// other run starts after it.
TEST_P(StopDuringARunTest, NothingIsSetAfterItAndNoRunStarts) {
  const StopCase& c = GetParam();
  UseSource(c.source, nullptr);
  Store("Update", "Frequency", "1");
  CTimeSyncDlg dlg;
  std::size_t changesAtStop = 99;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SetDlgItemText(IDC_STATUS, "");
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    ASSERT_TRUE(d.RunUnderWay());
    d.SendMessage(WM_COMMAND, c.command, 0);
    changesAtStop = Changes();
    if (c.command == IDC_EXIT || c.command == ID_CLOCK_EXIT) return;
    ASSERT_TRUE(AwaitRun(d));
    DeliverPosted();
    EXPECT_FALSE(d.RunUnderWay()) << "no run after Stop";
    EXPECT_EQ(ControlText(d, IDC_STATUS), "") << "the run called off shows nothing";
    EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_STOPPED));
  });
  EXPECT_FALSE(dlg.RunUnderWay());
  DeliverPosted();
  EXPECT_EQ(changesAtStop, 0u);
  EXPECT_EQ(Changes(), 0u) << "nothing set after " << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StopDuringARunTest,
    ::testing::Values(StopCase{"StopButtonCommandClock", Source::kCommandClock, IDC_STOP},
                      StopCase{"TrayStopReceiver", Source::kReceiver, ID_CLOCK_STOP},
                      StopCase{"ExitCommandClock", Source::kCommandClock, IDC_EXIT},
                      StopCase{"TrayExitReceiver", Source::kReceiver, ID_CLOCK_EXIT}),
    [](const auto& test) { return std::string(test.param.label); });

// ---- the tray menu's twins of the window's own items ----

// The tray menu as a right click shows it: whether "Set to the Millisecond"
// is checked, then the item chosen by its mnemonic.
std::optional<bool> ChooseFromTrayMenu(CTimeSyncDlg& d, Qt::Key key, const char* text) {
  std::optional<bool> preciseChecked;
  WhenShown shown(WhenShown::kPopup, [&](QWidget* popup) {
    for (QAction* action : qobject_cast<QMenu*>(popup)->actions())
      if (action->text() == "Set to the &Millisecond") preciseChecked = action->isChecked();
    PressKey(popup, key, text);
  });
  d.SendMessage(WM_USER, IDR_TRAY, WM_RBUTTONUP);
  EXPECT_EQ(shown.Count(), 1);
  DeliverPosted();
  return preciseChecked;
}

TEST_F(DialogRunsTest, TheTrayMenuTogglesThePreciseSettingAndShowsItAsTheWindowsMenuDoes) {
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    for (const bool expected : {true, false}) {
      EXPECT_EQ(ChooseFromTrayMenu(d, Qt::Key_M, "m"), !expected) << "the item shows the setting before the choice";
      EXPECT_EQ(Stored("Update", "Precise"), expected ? "1" : "0");
      EXPECT_EQ(GetMenuState(GetSystemMenu(d.m_hWnd, FALSE), IDM_PRECISE, MF_BYCOMMAND),
                expected ? MF_CHECKED : MF_UNCHECKED);
    }
    d.SendMessage(WM_SYSCOMMAND, IDM_PRECISE);  // the window's own item, seen in the tray's
    EXPECT_EQ(ChooseFromTrayMenu(d, Qt::Key_Escape, ""), true);
  });
}

TEST_F(DialogRunsTest, TheTrayMenuOpensTheHistory) {
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    ChooseFromTrayMenu(d, Qt::Key_H, "h");
    bool open = false;
    for (QWidget* widget : QApplication::topLevelWidgets())
      open = open || (widget->objectName() == "HistoryWindow" && widget->isVisible());
    EXPECT_TRUE(open);
  });
}

// A run on the worker announces the clock's change with WM_TIMECHANGE to this
// process's windows: it reaches them on their own thread, posted, and the
// worker goes on without waiting for them.
TEST(MessageFromAWorker, IsPostedToTheWindowsAndHandledOnTheirThread) {
  RecordingWnd window;
  std::thread::id handledOn;
  window.m_onMessage = [&](const Message& m) {
    if (m.message == WM_TIMECHANGE) handledOn = std::this_thread::get_id();
  };
  LRESULT result = 99;
  std::thread([&] { result = SendMessageA(HWND_BROADCAST, WM_TIMECHANGE, 0, 0); }).join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(window.Received(WM_TIMECHANGE).empty()) << "handled on the worker";
  DeliverPosted();
  EXPECT_EQ(window.Received(WM_TIMECHANGE).size(), 1u);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

}  // namespace
