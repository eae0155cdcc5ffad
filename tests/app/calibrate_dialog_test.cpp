// Calibrating the receiver from the desktop program: the dialog listens on a
// worker thread and shows how far it has got, writes [Clock] NmeaDelay when
// it is done, stops early and writes nothing on Cancel, and refuses a port
// with the command clock in plain words. Against the simulated receiver and
// clock on pseudo-terminals; the clock calls go to the seam: nothing is set.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/calibrate_dialog.h"
#include "app/main_dialog.h"
#include "app/resource.h"
#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "program_fixture.h"
#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/ui/dialog.h"
#include "win32/ui/window.h"
#include "win32/ui/window_table.h"

namespace {

using namespace std::chrono_literals;

// Few bursts keep the tests short; the dialog takes 20.
constexpr int kBursts = 4;
// Long enough for any run of a few bursts on a busy machine; the tests wait
// for what the dialog shows, never for a time.
constexpr auto kLimit = std::chrono::seconds(60);

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

class CalibrateDialogTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    previousSetter_ = platform::SetClockSetter([this](const timespec&) {
      ++clockCalls_;
      return 0;
    });
    previousSlewer_ = platform::SetClockSlewer([this](std::chrono::microseconds) {
      ++clockCalls_;
      return 0;
    });
  }
  void TearDown() override {
    platform::SetClockSlewer(previousSlewer_);
    platform::SetClockSetter(previousSetter_);
  }

  std::string StartReceiver(std::chrono::microseconds delay) {
    receiver_ = std::make_unique<sim::SimReceiver>(
        sim::ReceiverConfig{sim::SentenceMix::MultiGnss, delay, 0us, false, {}, 0ms});
    EXPECT_TRUE(receiver_->Start());
    return receiver_->DevicePath();
  }

  int clockCalls_ = 0;
  std::unique_ptr<sim::SimReceiver> receiver_;

 private:
  platform::ClockSetter previousSetter_;
  platform::ClockSlewer previousSlewer_;
};

TEST_F(CalibrateDialogTest, ShowsTheBurstsHeardThenWritesTheDelay) {
  Store("Clock", "NmeaDelay", "300");  // whatever it held is not used
  const std::string port = StartReceiver(130ms);
  CCalibrateDlg dlg(port.c_str(), nullptr, kBursts);
  std::set<std::string> progress;
  std::string result;
  RunDialog<CCalibrateDlg>(dlg, [&](CCalibrateDlg& d) {
    EXPECT_EQ(ControlText(d, IDCANCEL), "Cancel");
    ASSERT_TRUE(PumpUntil(
        [&] {
          progress.insert(ControlText(d, IDC_CALIBRATE_PROGRESS));
          result = ControlText(d, IDC_CALIBRATE_RESULT);
          return !result.empty();
        },
        kLimit));
    EXPECT_EQ(ControlText(d, IDCANCEL), "Close");
    EXPECT_EQ(ControlText(d, IDC_CALIBRATE_PROGRESS).rfind("Receiver delay ", 0), 0u)
        << ControlText(d, IDC_CALIBRATE_PROGRESS);
  });
  // The bursts counted as they came, on the window's thread.
  bool counted = false;
  for (int heard = 1; heard < kBursts; ++heard)
    counted = counted || progress.count("Listening to " + port + ": " + std::to_string(heard) + " of " +
                                        std::to_string(kBursts) + " bursts heard") > 0;
  EXPECT_TRUE(counted) << "no count of bursts was shown";

  ASSERT_TRUE(dlg.Written()) << result;
  const std::optional<std::string> stored = Stored("Clock", "NmeaDelay");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, std::to_string(dlg.WrittenMs()));
  // The simulated delay, within what a busy machine's scheduling adds.
  EXPECT_NEAR(std::atoi(stored->c_str()), 130, 10);
  EXPECT_EQ(result, "Wrote NmeaDelay=" + *stored + " to [Clock]: runs take it off every reading.");
  EXPECT_EQ(clockCalls_, 0);
  EXPECT_TRUE(receiver_->Received().empty()) << "a receiver is never sent anything";
}

// Cancel while it listens: the dialog ends as soon as the listening has
// stopped, long before its bursts would have been heard, and writes nothing.
TEST_F(CalibrateDialogTest, CancelStopsTheListeningAndWritesNothing) {
  Store("Clock", "NmeaDelay", "77");
  const std::string port = StartReceiver(130ms);
  CCalibrateDlg dlg(port.c_str(), nullptr, 20);
  std::string lastProgress;
  const INT_PTR ended = RunDialog<CCalibrateDlg>(dlg, [&](CCalibrateDlg& d) {
    ASSERT_TRUE(PumpUntil(
        [&] {
          lastProgress = ControlText(d, IDC_CALIBRATE_PROGRESS);
          return lastProgress.find(": 1 of 20 bursts heard") != std::string::npos;
        },
        kLimit))
        << lastProgress;
    d.SendDlgItemMessage(IDCANCEL, BM_CLICK);
    EXPECT_EQ(ControlText(d, IDC_CALIBRATE_PROGRESS), "Stopping...");
    EXPECT_TRUE(d.IsWindowVisible()) << "gone before the listening stopped";
    EXPECT_TRUE(PumpUntil([&] { return !d.Listening(); }, kLimit));
    EXPECT_TRUE(d.StoppedEarly()) << "the listening went on to its end";
  });
  EXPECT_EQ(ended, IDCANCEL);
  EXPECT_FALSE(dlg.Written());
  EXPECT_EQ(Stored("Clock", "NmeaDelay"), std::optional<std::string>("77"));
  EXPECT_EQ(clockCalls_, 0);
}

struct RefusalCase {
  const char* label;
  const char* kind;  // [Clock] Kind, or null for none (found by listening)
  const char* said;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class CalibrateRefusalTest : public CalibrateDialogTest, public ::testing::WithParamInterface<RefusalCase> {};

// The command clock on the port: no listening for bursts, a plain reason, and
// nothing written or sent to the clock.
TEST_P(CalibrateRefusalTest, ThePortWithTheCommandClockIsRefusedInPlainWords) {
  const RefusalCase& c = GetParam();
  if (c.kind) Store("Clock", "Kind", c.kind);
  const std::unique_ptr<sim::SimClock> clock = fixtures::StartClock();
  ASSERT_NE(clock, nullptr);
  CCalibrateDlg dlg(clock->DevicePath().c_str(), nullptr, kBursts);
  std::string result;
  RunDialog<CCalibrateDlg>(dlg, [&](CCalibrateDlg& d) {
    ASSERT_TRUE(PumpUntil(
        [&] {
          result = ControlText(d, IDC_CALIBRATE_RESULT);
          return !result.empty();
        },
        kLimit));
    EXPECT_EQ(ControlText(d, IDC_CALIBRATE_PROGRESS), "Nothing written: the delay was not measured.");
    EXPECT_EQ(ControlText(d, IDCANCEL), "Close");
  });
  EXPECT_EQ(OneLine(result), c.said);
  for (const std::string& line : {result.substr(0, result.find('\n')), result.substr(result.rfind('\n') + 1)})
    EXPECT_LE(line.size(), 64u) << "a line too long for the field: " << line;
  EXPECT_FALSE(dlg.Written());
  EXPECT_EQ(Stored("Clock", "NmeaDelay"), std::nullopt);
  EXPECT_EQ(clock->Received(), "") << "the clock was sent a command";
  EXPECT_EQ(clockCalls_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, CalibrateRefusalTest,
    ::testing::Values(RefusalCase{"Found", nullptr,
                                  "Calibration is for NMEA receivers, and nothing on the port sent a sentence "
                                  "unasked (the command clock does not)."},
                      RefusalCase{"SaidSo", "Command",
                                  "Calibration is for NMEA receivers, and the profile says the port has the "
                                  "command clock ([Clock] Kind=Command)."}),
    fixtures::ByLabel{});

// From the window's own menu and the tray's: the dialog on the port chosen;
// with runs on, a word that they must stop first, and no dialog.
TEST_F(CalibrateDialogTest, IsOpenedFromBothMenusAndRefusedWhileRunsAreOn) {
  const std::string port = StartReceiver(100ms);
  Store("Ports", "COM2", port.c_str());
  Store("Communication", "CommPort", "COM2");
  Store("Update", "Frequency", "3600");
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    for (const auto& choose : std::vector<std::function<void()>>{
             [&] { d.SendMessage(WM_SYSCOMMAND, IDM_CALIBRATE, 0); },
             [&] { d.SendMessage(WM_COMMAND, ID_CLOCK_CALIBRATE, 0); }}) {
      std::string listening;
      WhenWindowShown shown("Calibrate Receiver", [&](QWidget* box) {
        const HWND hWnd = platform::ui::HandleFromWidget(box);
        char text[256] = {};
        GetWindowTextA(GetDlgItem(hWnd, IDC_CALIBRATE_PROGRESS), text, sizeof text);
        listening = text;
        PostMessageA(hWnd, WM_COMMAND, IDCANCEL, 0);
      });
      choose();
      EXPECT_EQ(shown.Count(), 1);
      EXPECT_EQ(listening.rfind("Listening to COM2", 0), 0u) << listening;
    }
    EXPECT_TRUE(m_boxes.Texts().empty());

    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    ASSERT_TRUE(PumpUntil([&] { return !d.ReadingUnderWay(); }, kLimit));
    WhenWindowShown shown("Calibrate Receiver", [&](QWidget* box) {
      PostMessageA(platform::ui::HandleFromWidget(box), WM_COMMAND, IDCANCEL, 0);
    });
    d.SendMessage(WM_COMMAND, ID_CLOCK_CALIBRATE, 0);
    EXPECT_EQ(shown.Count(), 0) << "the dialog opened with runs on";
    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{
                                   "Stop the runs before calibrating the receiver: both need the port."}));
    d.SendDlgItemMessage(IDC_STOP, BM_CLICK);
  });
}

}  // namespace
