// What a person reads of a run's outcome: the status line, which keeps the
// run's own text within its field (cut with an ellipsis, whole in its
// tooltip); the tray icon's tip, which says whether runs are on, the last
// status, the port's own report and what to do; and the history's cause.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "history/store.h"
#include "program_fixture.h"
#include "sim/sim_clock.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/ui/dialog.h"
#include "win32/ui/shell_seam.h"
#include "win32/ui/window_table.h"

namespace {

class StatusDlg : public CTimeSyncDlg {
 public:
  QWidget* Control(int id) const { return platform::ui::WidgetFromHandle(GetDlgItem(id)->GetSafeHwnd()); }
  QLabel* Status() const { return qobject_cast<QLabel*>(Control(IDC_STATUS)); }
  std::string Tip() const { return platform::ui::NotifyIconTip(m_hWnd, IDR_TRAY).toStdString(); }
  void Click(int id) { SendDlgItemMessage(id, BM_CLICK); }
};

class StatusTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    m_previousSetter = platform::SetClockSetter([this](const timespec&) {
      ++m_set;
      return 0;
    });
  }
  void TearDown() override { platform::SetClockSetter(m_previousSetter); }

  // Until the run started by Start has shown its outcome.
  static bool RunShown(StatusDlg& d) {
    return PumpUntil([&d] { return !ControlText(d, IDC_STATUS).empty() && !d.Tip().empty(); });
  }

  int m_set = 0;
  platform::ClockSetter m_previousSetter;
};

struct LineCase {
  const char* label;
  std::string text;
  bool cut;  // wider than the room beside the buttons
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class StatusLineTest : public StatusTest, public ::testing::WithParamInterface<LineCase> {};

// The field never reaches the column of buttons; a text it cannot hold is cut
// with an ellipsis and is whole in the tooltip; the program reads back what it
// set, line end and all.
TEST_P(StatusLineTest, StaysWithinItsFieldAndShowsTheWholeTextInItsTooltip) {
  const LineCase& c = GetParam();
  StatusDlg dlg;
  RunDialog<StatusDlg>(dlg, [&](StatusDlg& d) {
    d.SetDlgItemText(IDC_STATUS, c.text.c_str());
    QLabel* status = d.Status();
    ASSERT_NE(status, nullptr);
    for (const int button : {IDC_START, IDC_STOP, IDC_EXIT}) {
      SCOPED_TRACE(button);
      EXPECT_LT(status->geometry().right(), d.Control(button)->geometry().left());
    }
    EXPECT_EQ(ControlText(d, IDC_STATUS), c.text);
    const QString whole = QString::fromStdString(c.text).trimmed().replace('\n', ' ');
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->width());
    if (c.cut) {
      EXPECT_TRUE(status->text().endsWith(QChar(0x2026))) << status->text().toStdString();
      EXPECT_TRUE(whole.startsWith(status->text().chopped(1))) << status->text().toStdString();
      EXPECT_EQ(status->toolTip(), whole);
    } else {
      EXPECT_EQ(status->text(), whole);
      EXPECT_TRUE(status->toolTip().isEmpty());
    }

    d.SetDlgItemText(IDC_STATUS, "Last UTC Time Set 12:34:57\n");
    EXPECT_EQ(status->text(), "Last UTC Time Set 12:34:57");
    EXPECT_TRUE(status->toolTip().isEmpty()) << "a short text takes the long one's tooltip away";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatusLineTest,
    ::testing::Values(
        LineCase{"Short", "Couldn't open comm port!\n", false},
        LineCase{"NoCarrierDetect", "The port has no carrier-detect line for the GPS receiver's pulse per second.\n",
                 true},
        LineCase{"DateCorrected",
                 "Last UTC Time Set 12:34:57.123 (stepped +3.000 s) (receiver's date corrected by 1024 weeks) "
                 "(receiver's delay not calibrated: calibrate it (Calibrate Receiver..., or horalink-sync "
                 "--calibrate) to narrow the bound)\n",
                 true},
        LineCase{"TwoLines", "Couldn't open comm port!\nsecond line that the field has no height for\n", true}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

struct TipCase {
  const char* label;
  bool missing;  // the port's device is not there; else the clock does not echo
  const char* status;
  const char* cause;  // the history's, after the status
};

void PrintTo(const TipCase& c, std::ostream* os) { *os << c.label; }

class StatusTipTest : public StatusTest, public ::testing::WithParamInterface<TipCase> {};

// The status line keeps the run's own text; beside it, the tip and the
// history's cause say what to do, and the tip follows Start and Stop.
TEST_P(StatusTipTest, AFailedRunSaysWhatToDoInTheTipAndTheHistory) {
  const TipCase& c = GetParam();
  sim::ClockConfig silent;
  silent.echo = sim::EchoMode::None;
  auto clock = fixtures::StartClock(silent);
  ASSERT_NE(clock, nullptr);
  const std::string port = c.missing ? m_dir.File("ttyUSB7") : clock->DevicePath();
  Store("Communication", "CommPort", port.c_str());
  Store("Update", "Frequency", "3600");
  StatusDlg dlg;
  RunDialog<StatusDlg>(dlg, [&](StatusDlg& d) {
    d.Click(IDC_START);
    ASSERT_TRUE(RunShown(d));
    EXPECT_EQ(ControlText(d, IDC_STATUS), c.status);
    const std::string tip = d.Tip();
    EXPECT_EQ(tip.rfind("Horalink: synchronising\n" + std::string(c.status), 0), 0u) << tip;
    if (c.missing) {
      EXPECT_NE(tip.find("\n" + port + ": No such file or directory\n"), std::string::npos) << tip;
      EXPECT_NE(tip.find("\nWhat to do: Check that " + port + " exists"), std::string::npos) << tip;
    } else {
      EXPECT_NE(tip.find("\nWhat to do: The clock did not echo the command: check the cable, the port and its "
                         "speed."),
                std::string::npos)
          << tip;
    }

    d.Click(IDC_STOP);
    EXPECT_EQ(d.Tip().rfind("Horalink: stopped\n" + std::string(c.status), 0), 0u) << d.Tip();
  });
  EXPECT_EQ(m_set, 0);

  history::Store store(history::Store::DefaultPath());
  const std::vector<history::Record> runs = store.Read(0);
  ASSERT_EQ(runs.size(), 1u);
  std::string status = c.status;
  status.pop_back();
  EXPECT_EQ(runs[0].cause, status + " " + c.cause);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StatusTipTest,
    ::testing::Values(TipCase{"MissingDevice", true, "Couldn't open comm port!\n",
                              "Check that the port exists (the clock plugged in, the port's name right), that no "
                              "other program uses it, and that you may use serial ports (the dialout group)."},
                      TipCase{"NoEcho", false, "CClockState::WriteCommand() failed!\n",
                              "The clock did not echo the command: check the cable, the port and its speed."}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

}  // namespace
