// The precise setting in the desktop program: its item on the system menu,
// the run it chooses, and the word about another time service. The clock
// calls are recorded through the seam; the port leads to the simulated clock.
#include <gtest/gtest.h>
#include <sys/timex.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "clocklink/fixtures.h"
#include "clocklink/time_service.h"
#include "dialog_driver.h"
#include "program_fixture.h"
#include "status_line.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/kernel_clock.h"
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
  }
  void TearDown() override {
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

  std::vector<timespec> steps_;
  std::vector<long long> slews_;
  std::optional<int> kernelStatus_ = STA_UNSYNC;
  std::unique_ptr<sim::SimClock> clock_;

 private:
  platform::ClockSetter previousSetter_;
  platform::ClockSlewer previousSlewer_;
  platform::ClockStatusReader previousStatus_;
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
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    // A burst may give no reading rather than a doubtful one (rarely on a
    // quiet machine, more often on a loaded one); two in a row would be a fault.
    if (ControlText(d, IDC_STATUS) == "The clock's change of second was not caught.\n")
      d.SendDlgItemMessage(IDC_START, BM_CLICK);
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_TRUE(slews_.empty());
    std::tm tm{};
    gmtime_r(&steps_[0].tv_sec, &tm);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Last UTC Time Set %02d:%02d:%02d.%03ld (stepped ", tm.tm_hour,
                  tm.tm_min, tm.tm_sec, steps_[0].tv_nsec / 1'000'000);
    const std::string status = ControlText(d, IDC_STATUS);
    EXPECT_EQ(status.substr(0, std::string(expected).size()), expected);
    const std::optional<StatusLine> line = ParseStatusLine(status, true);
    ASSERT_TRUE(line) << status;
    EXPECT_EQ(line->done, "stepped");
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
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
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

// Another service keeps the clock: said once, in the tip and on standard
// error; the runs go on as before.
TEST_F(PreciseSettingTest, AnotherTimeServiceIsNamedOnceInTheTipAndOnStandardError) {
  UseClock(sim::ClockConfig{});
  kernelStatus_ = STA_PLL;
  CTimeSyncDlg dlg;
  ::testing::internal::CaptureStderr();
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
  });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ProgramLines(said), std::vector<std::string>{std::string("horalink: ") + kOtherTimeServiceWarning});
  EXPECT_EQ(Tips(), std::vector<std::string>{kOtherTimeServiceTip});
  EXPECT_EQ(steps_.size(), 2u) << "both runs set the clock all the same";
}

TEST_F(PreciseSettingTest, NoOtherServiceNoWord) {
  UseClock(sim::ClockConfig{});
  for (const std::optional<int> status : {std::optional<int>{STA_UNSYNC}, std::optional<int>{}}) {
    kernelStatus_ = status;
    CTimeSyncDlg dlg;
    ::testing::internal::CaptureStderr();
    RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) { d.SendDlgItemMessage(IDC_START, BM_CLICK); });
    EXPECT_TRUE(ProgramLines(::testing::internal::GetCapturedStderr()).empty());
    EXPECT_TRUE(Tips().empty());
  }
}

}  // namespace
