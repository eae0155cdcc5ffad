// The History window, opened from the system menu as a user does, over the
// stored runs: its series hold them, a run's end refreshes it, and Export CSV
// writes the runs shown. And the run's record itself: made after each run,
// its file's problem said once. (The window's own behaviour: tests/gui.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QGraphicsPathItem>
#include <QLabel>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableWidget>
#include <QValueAxis>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "dialog_driver.h"
#include "history/store.h"
#include "program_fixture.h"
#include "win32/ui/dialog.h"
#include "gui/history_window.h"
#include "win32/ui/menu.h"

namespace {

using history::Outcome;
using history::Record;

constexpr std::int64_t kMinuteMs = 60'000;

Record Made(std::int64_t agoMs, Outcome outcome, std::optional<double> offset, std::string cause = {}) {
  Record r;
  r.timeMs = history::NowMs() - agoMs;
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = "/dev/ttyS0";
  r.outcome = outcome;
  r.offsetMs = offset;
  if (offset) r.boundMs = 1.5;
  r.correctionMs = offset;
  r.cause = std::move(cause);
  return r;
}

QWidget* HistoryWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "HistoryWindow" && widget->isVisible()) return widget;
  return nullptr;
}

QScatterSeries* Series(QWidget* window, const char* name) {
  for (QAbstractSeries* series : window->findChild<QChartView*>()->chart()->series())
    if (series->name() == QString::fromLatin1(name)) return qobject_cast<QScatterSeries*>(series);
  return nullptr;
}

class HistoryWindowTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Runs over the last day: slews, a step, a read and failures with causes.
    for (const Record& r : runs_) ASSERT_TRUE(store_.Add(r)) << store_.TakeProblem();
  }
  void TearDown() override { gui::SetHistoryExportPathHandler(nullptr); }

  const std::vector<Record> runs_ = {
      Made(20 * 60 * kMinuteMs, Outcome::Slewed, 3.25),
      Made(14 * 60 * kMinuteMs, Outcome::Failed, std::nullopt, "Couldn't open comm port!"),
      Made(8 * 60 * kMinuteMs, Outcome::Set, -240.5),
      Made(3 * 60 * kMinuteMs, Outcome::Read, 1.0),
      Made(30 * kMinuteMs, Outcome::Slewed, -2.0),
      Made(10 * kMinuteMs, Outcome::Failed, std::nullopt, "The clock's change of second was not caught."),
      Made(3 * 24 * 60 * kMinuteMs, Outcome::Slewed, 9.0),
  };
  history::Store store_{history::Store::DefaultPath()};
};

TEST_F(HistoryWindowTest, TheSystemMenuOpensItWithTheRunsInItsSeriesAndTable) {
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    EXPECT_NE(GetMenuState(GetSystemMenu(d.m_hWnd, FALSE), IDM_HISTORY, MF_BYCOMMAND), UINT(-1));
    d.SendMessage(WM_SYSCOMMAND, IDM_HISTORY);
    QWidget* window = HistoryWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "History");

    struct Expected {
      const char* series;
      std::vector<const Record*> runs;
    };
    // It opens on the week, the smallest span that holds every run.
    const std::vector<Expected> expected = {{"Slewed", {&runs_[6], &runs_[0], &runs_[4]}},
                                            {"Stepped", {&runs_[2]}},
                                            {"Read only", {&runs_[3]}},
                                            {"Failed", {&runs_[1], &runs_[5]}}};
    for (const Expected& e : expected) {
      QScatterSeries* series = Series(window, e.series);
      ASSERT_NE(series, nullptr) << e.series;
      const QList<QPointF> points = series->points();
      ASSERT_EQ(points.size(), static_cast<qsizetype>(e.runs.size())) << e.series;
      for (std::size_t i = 0; i < e.runs.size(); ++i) {
        EXPECT_EQ(points[static_cast<qsizetype>(i)].x(), static_cast<qreal>(e.runs[i]->timeMs)) << e.series;
        if (e.runs[i]->offsetMs) {
          EXPECT_DOUBLE_EQ(points[static_cast<qsizetype>(i)].y(), *e.runs[i]->offsetMs) << e.series;
        }
      }
    }
    // Failures sit below every offset and its bar.
    const QScatterSeries* failed = Series(window, "Failed");
    EXPECT_LT(failed->points()[0].y(), -240.5 - 1.5);
    EXPECT_EQ(failed->points()[0].y(), failed->points()[1].y());

    // One bar with two caps for each of the five offsets with a bound: 15 strokes.
    int strokes = 0;
    for (QGraphicsItem* item : window->findChild<QChartView*>()->chart()->childItems())
      if (auto* path = dynamic_cast<QGraphicsPathItem*>(item))
        for (int i = 0; i < path->path().elementCount(); ++i) strokes += path->path().elementAt(i).isMoveTo();
    EXPECT_EQ(strokes, 15);

    auto* table = window->findChild<QTableWidget*>("runs");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 7);
    // Newest first; the cause in the last column.
    EXPECT_EQ(table->item(0, table->columnCount() - 1)->text().toStdString(), runs_[5].cause);
    EXPECT_TRUE(window->findChild<QLabel*>("drift")->text().startsWith("Drift: "));
    // The plot speaks in the window's own font and colours.
    const QChart* chart = window->findChild<QChartView*>()->chart();
    EXPECT_EQ(chart->axes(Qt::Vertical)[0]->labelsFont(), window->font());
    EXPECT_EQ(chart->axes(Qt::Vertical)[0]->labelsBrush().color(), window->palette().color(QPalette::WindowText));

    // A second choice of the item brings the same window forward.
    d.SendMessage(WM_SYSCOMMAND, IDM_HISTORY);
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) windows += widget->objectName() == "HistoryWindow";
    EXPECT_EQ(windows, 1);
  });
}

TEST_F(HistoryWindowTest, ARunEndingRefreshesItAndExportWritesTheRunsShown) {
  Store("Communication", "CommPort", m_dir.File("no-such-port").c_str());
  const std::string exported = m_dir.File("runs.csv");
  gui::SetHistoryExportPathHandler([&] { return exported; });
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SendMessage(WM_SYSCOMMAND, IDM_HISTORY);
    QWidget* window = HistoryWindow();
    ASSERT_NE(window, nullptr);
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    while (d.RunUnderWay()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    d.SendDlgItemMessage(IDC_STOP, BM_CLICK);
    const QScatterSeries* failed = Series(window, "Failed");
    ASSERT_EQ(failed->points().size(), 3) << "the run's failure is not in the plot";
    auto* table = window->findChild<QTableWidget*>("runs");
    ASSERT_EQ(table->rowCount(), 8);
    EXPECT_EQ(table->item(0, 1)->text(), "horalink");
    EXPECT_EQ(table->item(0, 2)->text(), "whole-second");
    // The run's own text, and what to do about it.
    EXPECT_TRUE(table->item(0, table->columnCount() - 1)->text().startsWith("Couldn't open comm port! Check that "));

    window->findChild<QPushButton*>("export")->click();
    std::ifstream in(exported);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 9u) << "a header and the week's eight runs";
    EXPECT_TRUE(lines[0].starts_with("time_utc,program,mode,port,kind,outcome,")) << lines[0];
    EXPECT_NE(lines[8].find(",horalink,whole-second,"), std::string::npos) << lines[8];
  });
}

TEST_F(HistoryWindowTest, AHistoryThatCannotBeKeptIsSaidOnceAndTheRunsGoOn) {
  // The state folder is a file: no history folder can be made in it.
  const std::string notAFolder = m_dir.File("state-file");
  { std::ofstream(notAFolder) << "x"; }
  ScopedEnv state("XDG_STATE_HOME", notAFolder.c_str());
  Store("Communication", "CommPort", m_dir.File("no-such-port").c_str());
  CTimeSyncDlg dlg;
  std::vector<std::string> statuses;
  testing::internal::CaptureStderr();
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    for (int run = 0; run < 2; ++run) {
      d.SendDlgItemMessage(IDC_START, BM_CLICK);
      while (d.RunUnderWay()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
      statuses.push_back(ControlText(d, IDC_STATUS));
    }
    d.SendDlgItemMessage(IDC_STOP, BM_CLICK);
  });
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_TRUE(statuses[0].starts_with("Couldn't open comm port! [history: cannot make the folder of "))
      << statuses[0];
  EXPECT_EQ(statuses[1], "Couldn't open comm port!\n");
  std::size_t count = 0;
  for (std::size_t at = said.find("horalink: history: "); at != std::string::npos;
       at = said.find("horalink: history: ", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << said;
}

}  // namespace
