// The frequency held in the History window: a line of steps on a scale of its
// own beside the offsets, readable whether the precise runs or the
// whole-second ones set the offsets' scale; absent for runs that kept none;
// in the table and a run's note. And the drift line, worked out from the runs
// of the span shown and naming it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTableWidget>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "gui/history_view.h"
#include "gui/history_window.h"
#include "history/drift.h"
#include "history/record.h"
#include "scoped.h"

namespace {

using history::Outcome;
using history::Record;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
// Friday 2026-12-18 12:05:30 UTC.
constexpr std::int64_t kNow = 1'797'595'530'000;

Record HeldRun(std::int64_t timeMs, double offset, double bound, std::optional<double> freq) {
  Record r;
  r.timeMs = timeMs;
  r.program = "horalink-sync";
  r.mode = bound > 100 ? "whole-second" : "precise";
  r.port = "/dev/ttyUSB0";
  r.outcome = bound > 100 ? Outcome::Set : Outcome::Slewed;
  r.offsetMs = offset;
  r.boundMs = bound;
  r.correctionMs = offset;
  r.freqPpm = freq;
  return r;
}

QWidget* Window() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "HistoryWindow" && widget->isVisible()) return widget;
  return nullptr;
}

QChart* Chart(QWidget* window) { return window->findChild<QChartView*>()->chart(); }

QLineSeries* FreqSeries(QWidget* window) {
  for (QAbstractSeries* series : Chart(window)->series())
    if (series->name() == "Frequency held") return qobject_cast<QLineSeries*>(series);
  return nullptr;
}

QCategoryAxis* AxisNamed(QWidget* window, const char* name) {
  for (QAbstractAxis* axis : Chart(window)->axes())
    if (axis->objectName() == name) return qobject_cast<QCategoryAxis*>(axis);
  return nullptr;
}

int Column(QTableWidget* table, const char* header) {
  for (int c = 0; c < table->columnCount(); ++c)
    if (table->horizontalHeaderItem(c)->text() == header) return c;
  return -1;
}

class HistoryFrequencyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (QWidget* window = Window()) window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QWidget* Open(std::vector<Record> runs) {
    m_runs = std::move(runs);
    gui::ShowHistoryWindow(nullptr, {[this](std::int64_t since) { return gui::MakeHistoryView(m_runs, since); },
                                     [](std::int64_t) { return std::string(); },
                                     [] { return kNow; }});
    QWidget* window = Window();
    if (!window) return nullptr;
    for (int i = 0; i < 100 && Chart(window)->plotArea().width() < 100; ++i) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return window;
  }

  std::vector<Record> m_runs;
};

struct ScaleCase {
  std::string label;
  double offsetMs;  // each run's, + and - by turns
  double boundMs;
  double offsetAxisAtLeast;  // the offsets' scale reaches this far
};

class FrequencyScaleTest : public HistoryFrequencyTest, public ::testing::WithParamInterface<ScaleCase> {};

// Hourly runs of a hold settling on +20 ppm: the line steps at each run and
// holds the last value to now, on its own scale, which spans the values
// closely whatever the offsets' scale is.
TEST_P(FrequencyScaleTest, TheFrequencyHeldHasItsOwnScaleBesideTheOffsets) {
  const ScaleCase& c = GetParam();
  const std::vector<double> freqs = {18.5, 19.75, 20.25, 20.0};
  std::vector<Record> runs;
  for (std::size_t i = 0; i < freqs.size(); ++i)
    runs.push_back(HeldRun(kNow - static_cast<std::int64_t>(4 - i) * kHourMs, (i % 2 ? -1 : 1) * c.offsetMs,
                           c.boundMs, freqs[i]));
  QWidget* window = Open(runs);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->findChild<QComboBox*>("span")->currentText(), "Last 6 hours");

  QLineSeries* line = FreqSeries(window);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  QList<QPointF> expected;
  for (std::size_t i = 0; i < freqs.size(); ++i) {
    const qreal at = static_cast<qreal>(runs[i].timeMs);
    if (i > 0) expected.append(QPointF(at, freqs[i - 1]));
    expected.append(QPointF(at, freqs[i]));
  }
  expected.append(QPointF(static_cast<qreal>(kNow), freqs.back()));
  EXPECT_EQ(line->points(), expected);

  QCategoryAxis* freq = AxisNamed(window, "frequency");
  ASSERT_NE(freq, nullptr);
  EXPECT_TRUE(freq->isVisible());
  EXPECT_EQ(freq->alignment(), Qt::AlignRight);
  ASSERT_EQ(line->attachedAxes().size(), 2);
  EXPECT_TRUE(line->attachedAxes().contains(freq));
  EXPECT_LE(freq->min(), 18.5);
  EXPECT_GE(freq->max(), 20.25);
  // Readable: the values fill at least half of their scale, not squeezed by zero.
  EXPECT_GE((20.25 - 18.5) / (freq->max() - freq->min()), 0.5) << freq->min() << " " << freq->max();
  EXPECT_FALSE(freq->categoriesLabels().isEmpty());

  // The offsets keep the scale they had without it.
  QCategoryAxis* offset = AxisNamed(window, "offset");
  EXPECT_GE(offset->max(), c.offsetAxisAtLeast);
  EXPECT_LE(offset->max(), 3 * c.offsetAxisAtLeast);
  EXPECT_EQ(Chart(window)->legend()->markers(line).size(), 1);
  EXPECT_TRUE(Chart(window)->legend()->markers(line).front()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Offsets, FrequencyScaleTest,
                         ::testing::Values(ScaleCase{"Precise", 1.5, 2, 3.5},
                                           ScaleCase{"WholeSecond", 300, 1000, 1300}),
                         [](const auto& test) { return test.param.label; });

TEST_F(HistoryFrequencyTest, RunsThatKeptNoFrequencyLeaveThePlotAsItWas) {
  QWidget* window = Open({HeldRun(kNow - 3 * kMinuteMs, 1.0, 2, std::nullopt),
                          HeldRun(kNow - 2 * kMinuteMs, -1.0, 2, std::nullopt)});
  ASSERT_NE(window, nullptr);
  QLineSeries* line = FreqSeries(window);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->points().isEmpty());
  EXPECT_FALSE(line->isVisible());
  EXPECT_FALSE(AxisNamed(window, "frequency")->isVisible());
  auto* table = window->findChild<QTableWidget*>("runs");
  const int column = Column(table, "Frequency (ppm)");
  ASSERT_GE(column, 0);
  EXPECT_EQ(table->item(0, column)->text(), "");
}

TEST_F(HistoryFrequencyTest, TheTableAndARunsNoteGiveTheFrequencyHeld) {
  const std::vector<Record> runs = {HeldRun(kNow - 3 * kMinuteMs, 1.0, 2, 20.3),
                                    HeldRun(kNow - 2 * kMinuteMs, -1.0, 2, std::nullopt),
                                    HeldRun(kNow - kMinuteMs, 0.5, 2, -3.125)};
  const gui::HistoryView view = gui::MakeHistoryView(runs, 0);
  ASSERT_EQ(view.points.size(), 3u);
  EXPECT_NE(view.points[0].note.find(", frequency held +20.300 ppm"), std::string::npos) << view.points[0].note;
  EXPECT_EQ(view.points[1].note.find("frequency"), std::string::npos) << view.points[1].note;
  EXPECT_TRUE(view.points[2].hasFreq);
  EXPECT_EQ(view.points[2].freqPpm, -3.125);
  // A file may hold anything: what is no number is not known.
  for (const double odd : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    const gui::HistoryView oddView = gui::MakeHistoryView({HeldRun(kNow - kMinuteMs, 0.5, 2, odd)}, 0);
    EXPECT_FALSE(oddView.points[0].hasFreq);
    EXPECT_EQ(oddView.points[0].note.find("frequency"), std::string::npos) << oddView.points[0].note;
    EXPECT_EQ(oddView.rows[0][9], "");
  }

  QWidget* window = Open(runs);
  ASSERT_NE(window, nullptr);
  auto* table = window->findChild<QTableWidget*>("runs");
  const int column = Column(table, "Frequency (ppm)");
  ASSERT_GE(column, 0);
  // Newest first; the cause stays the last column.
  EXPECT_EQ(table->item(0, column)->text(), "-3.125");
  EXPECT_EQ(table->item(1, column)->text(), "");
  EXPECT_EQ(table->item(2, column)->text(), "+20.300");
  EXPECT_EQ(table->horizontalHeaderItem(table->columnCount() - 1)->text(), "Cause");
}

// Hourly readings over two days of a clock 50 ppm slow on the first and 20 ppm
// on the second: the drift line of a span is that of its runs alone.
TEST_F(HistoryFrequencyTest, TheDriftLineIsThatOfTheRunsOfTheSpanShown) {
  ScopedEnv zone("TZ", "UTC0");
  std::vector<Record> runs;
  for (int hour = 47; hour >= 0; --hour) {
    const double slowPpm = hour >= 24 ? 50 : 20;
    Record r = HeldRun(kNow - hour * kHourMs - kMinuteMs, slowPpm * 1e-6 * static_cast<double>((47 - hour) * kHourMs),
                       1, std::nullopt);
    r.outcome = Outcome::Read;
    r.mode = "query";
    r.correctionMs.reset();
    runs.push_back(r);
  }
  const std::int64_t since = kNow - 6 * kHourMs;
  std::vector<Record> inSpan;
  std::copy_if(runs.begin(), runs.end(), std::back_inserter(inSpan),
               [&](const Record& r) { return r.timeMs >= since; });
  const history::Drift ofSpan = history::DriftOf(inSpan);
  const history::Drift ofAll = history::DriftOf(runs);
  const std::string spanPeriod = history::DriftPeriodText(ofSpan);
  ASSERT_FALSE(spanPeriod.empty());
  ASSERT_NE(spanPeriod, history::DriftPeriodText(ofAll));

  EXPECT_EQ(gui::MakeHistoryView(runs, since).drift, history::DriftText(ofSpan) + "; " + spanPeriod);

  QWidget* window = Open(runs);
  ASSERT_NE(window, nullptr);
  window->findChild<QComboBox*>("span")->setCurrentIndex(2);  // the last 6 hours
  EXPECT_EQ(window->findChild<QLabel*>("drift")->text().toStdString(),
            "Drift: " + history::DriftText(ofSpan) + "; " + spanPeriod);
}

}  // namespace
