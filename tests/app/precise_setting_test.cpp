// The precise setting in the desktop program: its item on the system menu,
// the run it chooses, and the word about another time service. The clock
// calls are recorded through the seam; the port leads to the simulated clock.
#include <gtest/gtest.h>
#include <sys/timex.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "await_run.h"
#include "clocklink/fixtures.h"
#include "clocklink/time_service.h"
#include "dialog_driver.h"
#include "history/record.h"
#include "history/store.h"
#include "nmea/receiver.h"
#include "program_fixture.h"
#include "status_line.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/kernel_clock.h"
#include "win32/timedate.h"
#include "win32/ui/dialog.h"
#include "win32/ui/icon.h"
#include "win32/ui/menu.h"
#include "win32/ui/window.h"

namespace {

// The program's own lines on standard error (Qt may add its own).
std::vector<std::string> ProgramLines(const std::string& said) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = said.find('\n'); end != std::string::npos; start = end + 1, end = said.find('\n', start))
    if (said.compare(start, 10, "horalink: ") == 0) lines.push_back(said.substr(start, end - start));
  return lines;
}

HICON ProgramIcon(UINT id) {
  return LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(static_cast<WORD>(id)));
}

// The program with COM2 leading to a simulated clock `offsetMs` ahead of the
// computer's, and its clock calls and kernel status in the test's hands.
class PreciseSettingTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    previousSetter_ = platform::SetClockSetter([this](const timespec& when) {
      steps_.push_back(when);
      return 0;
    });
    previousSlewer_ = platform::SetClockSlewer([this](std::chrono::microseconds delta) {
      slews_.push_back(delta.count());
      return 0;
    });
    previousStatus_ = platform::SetClockStatusReader([this] { return kernelStatus_; });
    previousNtp_ = platform::SetTimedateNtpReader([this] { return timedateNtp_; });
  }
  void TearDown() override {
    platform::SetTimedateNtpReader(previousNtp_);
    platform::SetClockStatusReader(previousStatus_);
    platform::SetClockSlewer(previousSlewer_);
    platform::SetClockSetter(previousSetter_);
  }

  void UseClock(sim::ClockConfig config) {
    clock_ = fixtures::StartClock(config);
    ASSERT_NE(clock_, nullptr);
    Store("Ports", "COM2", clock_->DevicePath().c_str());
    Store("Communication", "CommPort", "COM2");
  }

  HICON TrayIcon() const { return m_shell.Calls().empty() ? nullptr : m_shell.Calls().back().data.hIcon; }
  // The tips the program gave the notification area, in order.
  std::vector<std::string> Tips() const {
    std::vector<std::string> tips;
    for (const auto& call : m_shell.Calls())
      if (call.data.uFlags & NIF_TIP) tips.emplace_back(call.data.szTip);
    return tips;
  }

  // A click on Start, and the run to its end: a precise run's reading goes
  // on after the click has returned.
  static void RunOnce(CTimeSyncDlg& d) {
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    EXPECT_TRUE(PumpUntil([&] { return !d.ReadingUnderWay(); })) << "the reading never ended";
  }

  std::vector<timespec> steps_;
  std::vector<long long> slews_;
  std::optional<int> kernelStatus_ = STA_UNSYNC;
  std::optional<bool> timedateNtp_;  // none: as without timedated
  std::unique_ptr<sim::SimClock> clock_;

 private:
  platform::ClockSetter previousSetter_;
  platform::ClockSlewer previousSlewer_;
  platform::ClockStatusReader previousStatus_;
  platform::TimedateNtpReader previousNtp_;
};

// Chosen from the menu a right click on the window opens, as a user does:
// the popup shows the item's state; the choice is stored at once and shown.
TEST_F(PreciseSettingTest, TheSystemMenuItemTogglesTheStoredSettingAndShowsIt) {
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    HMENU menu = GetSystemMenu(d.m_hWnd, FALSE);
    EXPECT_EQ(GetMenuState(menu, IDM_PRECISE, MF_BYCOMMAND), MF_UNCHECKED);
    for (const bool expected : {true, false}) {
      std::optional<bool> shownChecked;
      WhenShown menuShown(WhenShown::kPopup, [&](QWidget* popup) {
        for (QAction* action : qobject_cast<QMenu*>(popup)->actions())
          if (action->text() == "&Set to the Millisecond") shownChecked = action->isCheckable() && action->isChecked();
        PressKey(popup, Qt::Key_S, "s");
      });
      QWidget* window = platform::ui::WidgetFromHandle(d.m_hWnd);
      QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
      QApplication::sendEvent(window, &rightClick);
      ASSERT_EQ(menuShown.Count(), 1);
      EXPECT_EQ(shownChecked, !expected) << "the popup shows the state before the choice";
      EXPECT_EQ(Stored("Update", "Precise"), expected ? "1" : "0");
      EXPECT_EQ(GetMenuState(menu, IDM_PRECISE, MF_BYCOMMAND), expected ? MF_CHECKED : MF_UNCHECKED);
    }
  });
}

TEST_F(PreciseSettingTest, TheItemShowsTheStoredSettingFromTheStart) {
  Store("Update", "Precise", "1");
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    EXPECT_EQ(GetMenuState(GetSystemMenu(d.m_hWnd, FALSE), IDM_PRECISE, MF_BYCOMMAND), MF_CHECKED);
    d.SendMessage(WM_SYSCOMMAND, IDM_PRECISE);
    EXPECT_EQ(Stored("Update", "Precise"), "0");
  });
}

TEST_F(PreciseSettingTest, PreciseRunShowsTheTimeToTheMillisecondAndTurnsTheIconGreen) {
  UseClock(fixtures::TypicalClock(2500));
  Store("Update", "Precise", "1");
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    RunOnce(d);
    // A burst may give no reading rather than a doubtful one (rarely on a
    // quiet machine, more often on a loaded one); two in a row would be a fault.
    if (ControlText(d, IDC_STATUS) == "The clock's change of second was not caught.\n") RunOnce(d);
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_TRUE(slews_.empty());
    const std::string status = ControlText(d, IDC_STATUS);
    const std::optional<StatusLine> line = ParseStatusLine(status, true);
    ASSERT_TRUE(line) << status;
    EXPECT_EQ(line->done, "stepped");
    const std::optional<long long> apart = MsAfterShown(line->time, steps_[0]);
    ASSERT_TRUE(apart) << status;
    EXPECT_GE(*apart, 0) << status;
    EXPECT_LE(*apart, 5) << status;
    EXPECT_NEAR(static_cast<double>(line->amountMs), 2500.0, 20.0) << status;
    EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_SYNCED));
  });
}

TEST_F(PreciseSettingTest, APreciseRunWithoutAReadingShowsItsCauseAndTheStoppedIcon) {
  sim::ClockConfig silent;
  silent.noReply = true;
  UseClock(silent);
  Store("Communication", "ReadTimeOut", "50");
  Store("Update", "Precise", "1");
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    RunOnce(d);
    EXPECT_EQ(ControlText(d, IDC_STATUS), "No time line from the clock.\n");
    EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_STOPPED));
  });
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(slews_.empty());
}

// Anything but 1 leaves the whole-second run exactly as it was: one step to
// a whole second, one second after the clock's line.
TEST_F(PreciseSettingTest, AnythingButOneKeepsTheWholeSecondRun) {
  UseClock(sim::ClockConfig{});
  for (const char* value : {static_cast<const char*>(nullptr), "0", "", "no", "2", "-1", "true"}) {
    if (value) Store("Update", "Precise", value);
    steps_.clear();
    clock_->ClearReceived();
    CTimeSyncDlg dlg;
    RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
      d.SendDlgItemMessage(IDC_START, BM_CLICK);
      ASSERT_TRUE(AwaitRun(d));
      const std::string label = value ? value : "(absent)";
      ASSERT_EQ(steps_.size(), 1u) << label;
      EXPECT_EQ(steps_[0].tv_nsec, 0) << label;
      EXPECT_TRUE(ParseStatusLine(ControlText(d, IDC_STATUS), false)) << label << ": " << ControlText(d, IDC_STATUS);
      EXPECT_EQ(clock_->Received(), "b0TU") << label << ": one poll, as ever";
      EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_SYNCED));
    });
  }
  EXPECT_TRUE(slews_.empty());
}

// Another service keeps the clock: the tip says so after every run while it
// does, whatever the icon, and no longer once it does not; standard error
// hears of it once. The runs go on as before, precise or not. Timedated's word
// counts where it has one, the kernel's flag where it has none.
TEST_F(PreciseSettingTest, AnotherTimeServiceStaysInTheTipWhileItKeepsTheClock) {
  const struct {
    const char* label;
    std::optional<bool> ntp;
    int kernel;
    bool warned;
  } runs[] = {
      {"the kernel synchronised, no timedated", std::nullopt, STA_PLL, true},
      {"a service enabled, not yet synchronised", true, STA_UNSYNC, true},
      {"the service stopped, the kernel's flag still clear", false, STA_PLL, false},
      {"synchronised again", std::nullopt, 0, true},
  };
  for (const char* precise : {"0", "1"}) {
    UseClock(fixtures::TypicalClock(2500));
    Store("Update", "Precise", precise);
    CTimeSyncDlg dlg;
    ::testing::internal::CaptureStderr();
    RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
      bool warnedBefore = false;
      for (const auto& run : runs) {
        timedateNtp_ = run.ntp;
        kernelStatus_ = run.kernel;
        const std::size_t before = m_shell.Calls().size();
        RunOnce(d);
        ASSERT_EQ(m_shell.Calls().size(), before + 2) << "Start's stopped icon, then the outcome";
        EXPECT_EQ(std::string(m_shell.Calls()[before].data.szTip), warnedBefore ? kOtherTimeServiceTip : "")
            << "Start's own change of icon keeps the tip: " << run.label;
        const platform::ui::ShellCall& shown = m_shell.Calls().back();
        EXPECT_EQ(std::string(shown.data.szTip), run.warned ? kOtherTimeServiceTip : "")
            << "Precise=" << precise << ", " << run.label;
        EXPECT_EQ((shown.data.uFlags & NIF_TIP) != 0, run.warned || warnedBefore)
            << "a tip is sent to be shown, or to clear one shown: " << run.label;
        warnedBefore = run.warned;
      }
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ProgramLines(said), std::vector<std::string>{std::string("horalink: ") + kOtherTimeServiceWarning})
        << "Precise=" << precise;
  }
  EXPECT_FALSE(steps_.empty()) << "the runs set the clock all the same";
}

TEST_F(PreciseSettingTest, NoOtherServiceNoWord) {
  UseClock(sim::ClockConfig{});
  for (const std::optional<int> status : {std::optional<int>{STA_UNSYNC}, std::optional<int>{}}) {
    kernelStatus_ = status;
    CTimeSyncDlg dlg;
    ::testing::internal::CaptureStderr();
    RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
      d.SendDlgItemMessage(IDC_START, BM_CLICK);
      ASSERT_TRUE(AwaitRun(d));
    });
    EXPECT_TRUE(ProgramLines(::testing::internal::GetCapturedStderr()).empty());
    EXPECT_TRUE(Tips().empty());
  }
}

// ---- the precise run's reading, on a thread of its own ----

// During the reading (a clock that never answers, read for 1.5 s) the window
// takes a key as it comes and repaints, as it would between runs.
TEST_F(PreciseSettingTest, TheWindowAnswersKeysAndRepaintsDuringAPreciseRun) {
  sim::ClockConfig silent;
  silent.noReply = true;
  UseClock(silent);
  Store("Communication", "ReadTimeOut", "1500");
  Store("Update", "Precise", "1");
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    ASSERT_TRUE(d.ReadingUnderWay()) << "the click returns while the clock is read";
    QWidget* window = platform::ui::WidgetFromHandle(d.m_hWnd);
    QWidget* edit = platform::ui::WidgetFromHandle(GetDlgItem(d.m_hWnd, IDC_FREQUENCY));
    ASSERT_NE(window, nullptr);
    ASSERT_NE(edit, nullptr);
    int paints = 0;
    EventWatch watch(window, QEvent::Paint, [&] { ++paints; });
    const std::string before = ControlText(d, IDC_FREQUENCY);

    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5"));
    window->update();
    ASSERT_TRUE(PumpUntil([&] { return ControlText(d, IDC_FREQUENCY) != before && paints > 0; }))
        << "key taken: " << (ControlText(d, IDC_FREQUENCY) != before) << ", paints: " << paints;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(d.ReadingUnderWay()) << "answered during the reading, not after it";

    ASSERT_TRUE(PumpUntil([&] { return !d.ReadingUnderWay(); }));
    EXPECT_EQ(ControlText(d, IDC_STATUS), "No time line from the clock.\n");
  });
}

// Stop during the reading: the reading is called off, and nothing comes of
// it. A Start after such a Stop, the reading still ending, waits for it to
// end and then reads afresh.
TEST_F(PreciseSettingTest, StopDuringAPreciseRunLeavesTheClockAlone) {
  UseClock(fixtures::TypicalClock(2500));
  Store("Update", "Precise", "1");
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    for (const UINT stop : {IDC_STOP, ID_CLOCK_STOP}) {  // the button, and the tray menu's item
      d.SetDlgItemText(IDC_STATUS, "");
      d.SendDlgItemMessage(IDC_START, BM_CLICK);
      ASSERT_TRUE(d.ReadingUnderWay());
      d.SendMessage(WM_COMMAND, stop, 0);
      ASSERT_TRUE(PumpUntil([&] { return !d.ReadingUnderWay(); }));
      DeliverPosted();
      EXPECT_TRUE(steps_.empty()) << stop;
      EXPECT_TRUE(slews_.empty()) << stop;
      EXPECT_EQ(ControlText(d, IDC_STATUS), "") << stop;
      EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_STOPPED)) << stop;
    }

    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    d.SendDlgItemMessage(IDC_STOP, BM_CLICK);
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    ASSERT_TRUE(PumpUntil([&] { return !d.ReadingUnderWay(); }));
    const std::string status = ControlText(d, IDC_STATUS);
    EXPECT_FALSE(status.empty()) << "the last Start's run came to an outcome";
    EXPECT_EQ(steps_.size(), status.rfind("Last UTC Time Set", 0) == 0 ? 1u : 0u) << status;
  });
}

// The interval's timer ticking during a reading starts nothing: one reading,
// one outcome, and nothing under way after it.
TEST_F(PreciseSettingTest, ATimerTickDuringAPreciseRunStartsNoSecondReading) {
  UseClock(fixtures::TypicalClock(2500));
  Store("Update", "Precise", "1");
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    ASSERT_TRUE(d.ReadingUnderWay());
    const std::size_t started = m_shell.Calls().size();  // Start's own "stopped" icon
    for (int tick = 0; tick < 2; ++tick) d.SendMessage(WM_TIMER, IDT_SYNC, 0);
    EXPECT_EQ(m_shell.Calls().size(), started) << "a tick during the reading shows nothing either";
    ASSERT_TRUE(PumpUntil([&] { return !d.ReadingUnderWay(); }));
    DeliverPosted();
    EXPECT_FALSE(d.ReadingUnderWay());
    EXPECT_EQ(m_shell.Calls().size(), started + 1) << "one outcome";
    EXPECT_LE(steps_.size(), 1u);
  });
}

// Exit, from the window or the tray menu, during the reading: the dialog
// ends at once, the reading is called off and waited for, the clock is left
// alone, and the reading's late message, to a window gone, is dropped.
TEST_F(PreciseSettingTest, ExitDuringAPreciseRunEndsCleanlyAndSetsNothing) {
  UseClock(fixtures::TypicalClock(2500));
  Store("Update", "Precise", "1");
  for (const UINT exit : {IDC_EXIT, ID_CLOCK_EXIT}) {
    Store("Update", "Frequency", "60");
    CTimeSyncDlg dlg;
    const INT_PTR result = RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
      d.SetDlgItemText(IDC_FREQUENCY, "17");
      d.SendDlgItemMessage(IDC_START, BM_CLICK);
      ASSERT_TRUE(d.ReadingUnderWay());
      d.SendMessage(WM_COMMAND, exit, 0);
    });
    EXPECT_EQ(result, IDOK) << exit;
    EXPECT_FALSE(dlg.ReadingUnderWay()) << exit;
    DeliverPosted();
    EXPECT_TRUE(steps_.empty()) << exit;
    EXPECT_TRUE(slews_.empty()) << exit;
    EXPECT_EQ(Stored("Update", "Frequency"), "17") << "Exit kept the interval: " << exit;
  }
}


// A port where an earlier run heard a receiver (the history says so) is only
// ever listened to, in either kind of run: no command goes out to it, and
// without sentences nothing is set.
class RememberedReceiverTest : public PreciseSettingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RememberedReceiverTest, IsNeverWrittenTo) {
  UseClock(sim::ClockConfig{});
  Store("Update", "Precise", GetParam());
  {
    history::Store store(history::Store::DefaultPath());
    history::Record record;
    record.timeMs = 1'781'000'000'000;
    record.program = "horalink";
    record.mode = "whole-second";
    record.port = "COM2";
    record.kind = "nmea";
    record.outcome = history::Outcome::Set;
    ASSERT_TRUE(store.Add(record)) << store.TakeProblem();
  }
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    RunOnce(d);
    const std::string status = ControlText(d, IDC_STATUS);
    EXPECT_TRUE(nmea::IsReceiverFailure(status)) << status;
    EXPECT_EQ(clock_->Received(), "") << status;
  });
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(slews_.empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, RememberedReceiverTest, ::testing::Values("0", "1"),
                         [](const ::testing::TestParamInfo<const char*>& c) {
                           return std::string(c.param[0] == '1' ? "Precise" : "WholeSecond");
                         });

}  // namespace
