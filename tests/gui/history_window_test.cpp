// The History window over runs at fixed times (its clock given, never the
// computer's): the span it opens on, the two kinds of offsets on one readable
// scale, the axes' labels, a marker's note under the mouse, Escape, the
// table's time column and the drift's period.
#include "gui/history_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGraphicsPathItem>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QTableWidget>
#include <QToolTip>
#include <cmath>
#include <string>
#include <vector>

#include "gui/history_view.h"
#include "gui/plot_ticks.h"
#include "history/record.h"
#include "scoped.h"

namespace {

using history::Outcome;
using history::Record;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// Friday 2026-12-18 12:05:30 UTC.
constexpr std::int64_t kNow = 1'797'595'530'000;

// Builds a run whose fields agree with one another. Without an offset there is neither bound nor
// correction, so the 0 that failed runs pass as `bound` is only there to reach `cause`.
Record MadeRun(std::int64_t timeMs, Outcome outcome, std::optional<double> offset = std::nullopt,
           double bound = 2, std::string cause = {}) {
  Record r;
  r.timeMs = timeMs;
  r.program = "horalink";
  // The mode follows from the bound: the default of 2 ms gives "precise", 1000 ms gives
  // "whole-second". A failed run, passed a bound of 0, is therefore "precise" too.
  r.mode = bound > 100 ? "whole-second" : "precise";
  r.port = "/dev/ttyUSB0";
  r.outcome = outcome;
  r.offsetMs = offset;
  if (offset) r.boundMs = bound;
  r.correctionMs = offset;
  r.cause = std::move(cause);
  return r;
}

// Finds the window by its object name, since Open is handed no pointer by ShowHistoryWindow.
// Hidden ones are passed over, so a window that was closed but not yet deleted is not taken for
// the open one; nullptr when there is none.
QWidget* Window() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "HistoryWindow" && widget->isVisible()) return widget;
  return nullptr;
}

QChart* Chart(QWidget* window) { return window->findChild<QChartView*>()->chart(); }

// Null when no series has that name or when it is not a scatter series. The tests use the result
// unchecked, so a renamed series ends in a crash rather than a failed expectation.
QScatterSeries* Series(QWidget* window, const char* name) {
  for (QAbstractSeries* series : Chart(window)->series())
    if (series->name() == QString::fromLatin1(name)) return qobject_cast<QScatterSeries*>(series);
  return nullptr;
}

// Takes the first axis of that orientation. The tests read the vertical one as the offsets' scale,
// so any further vertical axis, such as the one for the frequency, has to come after it in the
// chart.
QCategoryAxis* Axis(QWidget* window, Qt::Orientation orientation) {
  return qobject_cast<QCategoryAxis*>(Chart(window)->axes(orientation).at(0));
}

std::vector<std::string> Labels(QCategoryAxis* axis) {
  std::vector<std::string> labels;
  for (const QString& label : axis->categoriesLabels()) labels.push_back(label.toStdString());
  return labels;
}

// Looks among the chart's direct children for a path item tagged with `name` under data key 0; the
// tests use "bars" and "cut". Graphics path items are not QObjects, so findChild and qobject_cast
// cannot reach them.
QGraphicsPathItem* Path(QWidget* window, const char* name) {
  for (QGraphicsItem* item : Chart(window)->childItems())
    if (auto* path = dynamic_cast<QGraphicsPathItem*>(item); path && path->data(0).toString() == name) return path;
  return nullptr;
}

// Counts the separate strokes of a path by its move-to elements, each of which lifts the pen. A
// bar and its two caps make 3; lines joined without lifting the pen count once.
int Strokes(const QPainterPath& path) {
  int strokes = 0;
  for (int i = 0; i < path.elementCount(); ++i) strokes += path.elementAt(i).isMoveTo();
  return strokes;
}

class HistoryWindowTest : public ::testing::Test {
 protected:
  // The window's callback holds `this`, so the window must be gone before the fixture is. Closing
  // may only post the deletion, and no event loop runs between tests to carry it out, hence the
  // explicit delivery of deferred deletes.
  void TearDown() override {
    if (QWidget* window = Window()) window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gui::SetHistoryExportPathHandler(nullptr);
  }

  // Opens the window over `runs` (oldest first) at `now`; the plot laid out.
  QWidget* Open(std::vector<Record> runs, std::int64_t now = kNow) {
    // Stored before the window is shown, because the callback below reads m_runs and not the
    // argument.
    m_runs = std::move(runs);
    gui::ShowHistoryWindow(nullptr, {[this](std::int64_t since) { return gui::MakeHistoryView(m_runs, since); },
                                     [](std::int64_t) { return std::string(); },
                                     [now] { return now; }});
    QWidget* window = Window();
    if (!window) return nullptr;
    // The plot gets its size only as events are processed, and the tests that map markers or
    // measure paths need it. At most 100 rounds, so a plot that stays narrow cannot hang the test;
    // the pass after the loop lets work posted by the last layout run.
    for (int i = 0; i < 100 && Chart(window)->plotArea().width() < 100; ++i) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return window;
  }

  // Read by the window's callback each time it asks for a view, also when the span changes, so it
  // has to outlive the window.
  std::vector<Record> m_runs;
};

struct OpeningCase {
  std::string label;
  std::vector<std::int64_t> agesMs;  // of the runs, oldest first
  std::string span;
};

class OpeningSpanTest : public HistoryWindowTest, public ::testing::WithParamInterface<OpeningCase> {};

// Checks the span's name, the time axis and the table against one another. The combo box's index
// is used directly on kHistorySpansMs, so the entries and the array must stay in the same order.
TEST_P(OpeningSpanTest, OpensOnTheSmallestSpanThatShowsEveryRun) {
  std::vector<Record> runs;
  for (const std::int64_t age : GetParam().agesMs) runs.push_back(MadeRun(kNow - age, Outcome::Slewed, 1.0));
  QWidget* window = Open(runs);
  ASSERT_NE(window, nullptr);
  auto* span = window->findChild<QComboBox*>("span");
  EXPECT_EQ(span->currentText().toStdString(), GetParam().span);
  QCategoryAxis* x = Axis(window, Qt::Horizontal);
  // Exact comparison is sound here: milliseconds since 1970 are whole numbers far below 2^53,
  // which a double holds without rounding.
  EXPECT_EQ(x->max(), static_cast<double>(kNow));
  EXPECT_EQ(x->min(), static_cast<double>(kNow - gui::kHistorySpansMs[span->currentIndex()]));
  std::size_t inTable = 0;
  // Runs older than the span are left out of the table. For the ages 40 days and 1 minute the span
  // is 10 minutes, so one row is expected, not two.
  for (const std::int64_t age : GetParam().agesMs) inTable += age <= gui::kHistorySpansMs[span->currentIndex()];
  EXPECT_EQ(window->findChild<QTableWidget*>("runs")->rowCount(), static_cast<int>(inTable));
}

// The ages lie on either side of the spans' limits: 9 minutes still fits the smallest span, 11
// minutes needs the hour. With no runs at all the window opens on the day, not on the smallest
// span. The labels become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Runs, OpeningSpanTest,
    ::testing::Values(
        OpeningCase{"AFewMinutes", {9 * kMinuteMs, 4 * kMinuteMs, 5'000}, "Last 10 minutes"},
        OpeningCase{"JustOverTenMinutes", {11 * kMinuteMs, kMinuteMs}, "Last hour"},
        OpeningCase{"Hours", {5 * kHourMs, 3 * kHourMs}, "Last 6 hours"},
        OpeningCase{"ADay", {23 * kHourMs}, "Last day"},
        OpeningCase{"Days", {3 * kDayMs, kMinuteMs}, "Last week"},
        OpeningCase{"Weeks", {20 * kDayMs}, "Last month"},
        // None of the spans shows a run older than the month: the rest decide.
        OpeningCase{"OlderThanAMonth", {40 * kDayMs, kMinuteMs}, "Last 10 minutes"},
        OpeningCase{"None", {}, "Last day"}),
    [](const auto& test) { return test.param.label; });

TEST_F(HistoryWindowTest, EachKindHasItsSeriesAndTheTableItsRowsNewestFirst) {
  // Oldest first, as Open expects; the tables below refer to these runs by index.
  const std::vector<Record> runs = {
      MadeRun(kNow - 50 * kMinuteMs, Outcome::Slewed, 3.25),
      MadeRun(kNow - 40 * kMinuteMs, Outcome::Failed, std::nullopt, 0, "Couldn't open comm port!"),
      MadeRun(kNow - 30 * kMinuteMs, Outcome::Set, -24.5),
      MadeRun(kNow - 20 * kMinuteMs, Outcome::Read, 1.0),
      MadeRun(kNow - 10 * kMinuteMs, Outcome::Slewed, -2.0),
      MadeRun(kNow - 5 * kMinuteMs, Outcome::Failed, std::nullopt, 0, "The clock's change of second was not caught."),
  };
  QWidget* window = Open(runs);
  ASSERT_NE(window, nullptr);
  struct Expected {
    const char* series;
    // Indexes into `runs`, in rising order because a series holds its points from oldest to
    // newest.
    std::vector<std::size_t> runs;
  };
  for (const Expected& e : std::vector<Expected>{
           {"Slewed", {0, 4}}, {"Stepped", {2}}, {"Read only", {3}}, {"Failed", {1, 5}}}) {
    const QList<QPointF> points = Series(window, e.series)->points();
    ASSERT_EQ(points.size(), static_cast<qsizetype>(e.runs.size())) << e.series;
    for (std::size_t i = 0; i < e.runs.size(); ++i) {
      const Record& r = runs[e.runs[i]];
      EXPECT_EQ(points[static_cast<qsizetype>(i)].x(), static_cast<qreal>(r.timeMs)) << e.series;
      // A failed run has no offset, so only its time is compared here; its height is checked
      // below.
      if (r.offsetMs) {
        EXPECT_DOUBLE_EQ(points[static_cast<qsizetype>(i)].y(), *r.offsetMs) << e.series;
      }
    }
  }
  // Failures on a row of their own, labelled, below every offset and its bar.
  const QList<QPointF> failed = Series(window, "Failed")->points();
  // The lowest offset is -24.5 ms with a bound of 2, so its bar ends at -26.5 and the row of
  // failures must lie beneath that.
  EXPECT_LT(failed[0].y(), -24.5 - 2);
  EXPECT_EQ(failed[0].y(), failed[1].y());
  EXPECT_EQ(Labels(Axis(window, Qt::Vertical)).front(), "failed");
  // A bar with two caps for each of the four offsets: 12 strokes; none cut.
  EXPECT_EQ(Strokes(Path(window, "bars")->path()), 12);
  // All four bounds are 2 ms, so no run is wider than the scale: nothing is cut, and the label
  // that tells of cut runs stays hidden.
  EXPECT_TRUE(Path(window, "cut")->path().isEmpty());
  EXPECT_FALSE(window->findChild<QLabel*>("scale")->isVisible());

  auto* table = window->findChild<QTableWidget*>("runs");
  ASSERT_EQ(table->rowCount(), 6);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Time (local)");
  // Row 0 is the newest run, runs[5], and the cause is the last column.
  EXPECT_EQ(table->item(0, table->columnCount() - 1)->text().toStdString(), runs[5].cause);
  // The plot speaks in the window's own font and colours.
  EXPECT_EQ(Axis(window, Qt::Vertical)->labelsFont(), window->font());
  EXPECT_EQ(Axis(window, Qt::Vertical)->labelsBrush().color(), window->palette().color(QPalette::WindowText));

  // A span chosen shows its runs alone.
  window->findChild<QComboBox*>("span")->setCurrentIndex(0);
  // The runs 10 and 5 minutes old remain. The first lies exactly on the edge of the span, so this
  // also pins the limit as inclusive.
  EXPECT_EQ(table->rowCount(), 2);
  int points = 0;
  for (const char* name : {"Slewed", "Stepped", "Read only", "Failed"})
    points += static_cast<int>(Series(window, name)->points().size());
  // Summed over all four series, so a marker left behind in any of them by the wider span would
  // show: one slewed and one failed run should remain.
  EXPECT_EQ(points, 2);
}

// 40 runs over a few minutes, whole-second ones (+- 1000 ms) and precise ones
// (+- 5 ms) alternating, as a user switching between the two makes them.
std::vector<Record> Mixed(bool precise, bool wholeSecond) {
  std::vector<Record> runs;
  // Runs go from 200 s to 5 s before kNow. Even ones are whole-second, with offsets of +100, -120,
  // +140 and so on to -480 ms; odd ones are precise, with -0.5, -1.5 or +0.5 ms. Leaving one kind
  // out keeps the other's 20 runs at the same times.
  for (int i = 0; i < 40; ++i) {
    const std::int64_t t = kNow - (40 - i) * 5'000;
    if (i % 2 == 0 && wholeSecond)
      runs.push_back(MadeRun(t, Outcome::Set, (i % 4 == 0 ? 1 : -1) * (100.0 + 10 * i), 1000));
    else if (i % 2 == 1 && precise)
      runs.push_back(MadeRun(t, Outcome::Slewed, (i % 3) - 1.5, 5));
  }
  return runs;
}

TEST_F(HistoryWindowTest, ThePreciseRunsSetTheScaleAndTheWholeSecondOnesAreCutAtItsEdge) {
  const std::vector<Record> runs = Mixed(true, true);
  QWidget* window = Open(runs);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->findChild<QComboBox*>("span")->currentText(), "Last 10 minutes");
  QCategoryAxis* y = Axis(window, Qt::Vertical);
  // +-1.5 ms with +-5 ms bounds: a scale of ten or so milliseconds each way.
  EXPECT_GE(y->min(), -15);
  EXPECT_LE(y->max(), 15);
  // The precise bars reach from -6.5 to +5.5 ms. Asking for 6.5 at the top too means the scale
  // must extend as far above zero as the runs reach below it.
  EXPECT_GE(y->max(), 6.5);
  // The precise markers at their offsets.
  const QList<QPointF> slewed = Series(window, "Slewed")->points();
  ASSERT_EQ(slewed.size(), 20);
  for (qsizetype i = 0; i < slewed.size(); ++i)
    EXPECT_EQ(slewed[i].y(), *runs[static_cast<std::size_t>(2 * i + 1)].offsetMs) << i;
  // Every whole-second marker inside the plot, at the edge its offset lies beyond.
  const QList<QPointF> stepped = Series(window, "Stepped")->points();
  ASSERT_EQ(stepped.size(), 20);
  // Marker i is run 2i, whose offset is positive when i is even. The smallest of these offsets is
  // 100 ms, well past a scale of at most 15, so each marker has to be moved to an edge and only
  // its sign can be checked.
  for (qsizetype i = 0; i < stepped.size(); ++i) {
    EXPECT_GT(stepped[i].y(), y->min());
    EXPECT_LT(stepped[i].y(), y->max());
    EXPECT_EQ(stepped[i].y() > 0, i % 2 == 0) << i;
  }
  // The precise bars whole; each whole-second bar cut at both edges: a line
  // and two arrows of two strokes each.
  EXPECT_EQ(Strokes(Path(window, "bars")->path()), 20 * 3);
  // Strokes counts pen lifts, so the 3 for each cut bar are the line and one for each arrow, whose
  // two lines are joined.
  EXPECT_EQ(Strokes(Path(window, "cut")->path()), 20 * 3);
  const QRectF area = Chart(window)->plotArea();
  const QRectF cut = Path(window, "cut")->path().boundingRect();
  // Half a pixel of tolerance for rounding between the layout and the drawn path.
  EXPECT_GE(cut.top(), area.top() - 0.5);
  EXPECT_LE(cut.bottom(), area.bottom() + 0.5);
  auto* scale = window->findChild<QLabel*>("scale");
  EXPECT_TRUE(scale->isVisible());
  EXPECT_TRUE(scale->text().contains("20 runs with a wider bound (up to +- 1000 ms)")) << scale->text().toStdString();
}

TEST_F(HistoryWindowTest, WholeSecondRunsAloneSetTheScaleWithWholeNumbers) {
  QWidget* window = Open(Mixed(false, true));
  ASSERT_NE(window, nullptr);
  QCategoryAxis* y = Axis(window, Qt::Vertical);
  // The farthest offsets are -480 and +460 ms, so with bounds of 1000 the bars reach -1480 and
  // +1460; 1490 lies just past both.
  EXPECT_LE(y->min(), -1000 - 490);
  EXPECT_GE(y->max(), 1000 + 490);
  EXPECT_EQ(Labels(y), (std::vector<std::string>{"-2000", "-1000", "0", "1000", "2000"}));
  EXPECT_TRUE(Path(window, "cut")->path().isEmpty());
  EXPECT_EQ(Strokes(Path(window, "bars")->path()), 20 * 3);
  EXPECT_FALSE(window->findChild<QLabel*>("scale")->isVisible());
}

struct OffsetTickCase {
  std::string label;
  double low, high;
  std::vector<std::string> labels;
};

class OffsetTickTest : public ::testing::TestWithParam<OffsetTickCase> {};

// The range is widened outwards to whole steps: -6.5 to 6.5 becomes -10 to 10 in steps of 5. The
// ends must enclose the range asked for, or bars at its limits would be cut.
TEST_P(OffsetTickTest, RoundStepsWithTheDecimalsTheyNeed) {
  const gui::OffsetTicks ticks = gui::MakeOffsetTicks(GetParam().low, GetParam().high);
  std::vector<std::string> labels;
  for (const gui::Tick& t : ticks.ticks) labels.push_back(t.label);
  EXPECT_EQ(labels, GetParam().labels);
  EXPECT_LE(ticks.low, GetParam().low);
  EXPECT_GE(ticks.high, GetParam().high);
}

// All labels of a scale share the same number of decimals, zero included ("0.0" among tenths). A
// range without width, 0 to 0, must still give a usable scale, here 0.6 each way.
INSTANTIATE_TEST_SUITE_P(
    Ranges, OffsetTickTest,
    ::testing::Values(OffsetTickCase{"Seconds", -2000, 2000, {"-2000", "-1000", "0", "1000", "2000"}},
                      OffsetTickCase{"Milliseconds", -6.5, 6.5, {"-10", "-5", "0", "5", "10"}},
                      OffsetTickCase{"Tenths", -0.3, 0.3, {"-0.4", "-0.2", "0.0", "0.2", "0.4"}},
                      OffsetTickCase{"Hundredths", 0.01, 0.09, {"0.00", "0.02", "0.04", "0.06", "0.08", "0.10"}},
                      OffsetTickCase{"Nothing", 0, 0, {"-0.6", "-0.4", "-0.2", "0.0", "0.2", "0.4", "0.6"}}),
    [](const auto& test) { return test.param.label; });

struct TimeTickCase {
  std::string label;
  std::int64_t now;
  int span;  // index of kHistorySpansMs
  std::vector<std::string> labels;
  std::string title;
};

class TimeTickTest : public HistoryWindowTest, public ::testing::WithParamInterface<TimeTickCase> {};

// In UTC, so the times are the test's and not the zone's it runs in.
TEST_P(TimeTickTest, RoundTimesAndTheDateAtEachMidnight) {
  ScopedEnv zone("TZ", "UTC0");
  // A run 30 s old lies within each of the spans, so the window has something to show whichever is
  // chosen. The zone is set before this, as the labels are made while the window opens.
  QWidget* window = Open({MadeRun(GetParam().now - 30'000, Outcome::Slewed, 1.0)}, GetParam().now);
  ASSERT_NE(window, nullptr);
  window->findChild<QComboBox*>("span")->setCurrentIndex(GetParam().span);
  QCategoryAxis* x = Axis(window, Qt::Horizontal);
  EXPECT_EQ(Labels(x), GetParam().labels);
  EXPECT_EQ(x->titleText().toStdString(), GetParam().title);
  // Each label stands at its round time: a whole minute.
  for (const QString& label : x->categoriesLabels())
    EXPECT_EQ(std::fmod(x->endValue(label), 60'000.0), 0.0) << label.toStdString();
}

constexpr std::int64_t kMidnight = 1'797'552'000'000;  // 2026-12-18 00:00 UTC

// Ten minutes up to 12:05:30 begin at 11:55:30, so the first even minute is 11:56. The title
// carries the date only where no label does; once a midnight is in view, its label gives the date
// instead. The month is marked at Mondays.
INSTANTIATE_TEST_SUITE_P(
    Spans, TimeTickTest,
    ::testing::Values(
        TimeTickCase{"TenMinutes", kNow, 0, {"11:56", "11:58", "12:00", "12:02", "12:04"}, "Local time, Fri 18 Dec 2026"},
        TimeTickCase{"AnHourAcrossMidnight", kMidnight + 20 * kMinuteMs, 1,
                     {"23:20", "23:30", "23:40", "23:50", "18 Dec", "00:10", "00:20"}, "Local time"},
        TimeTickCase{"ADayAcrossMidnight", kNow, 3,
                     {"15:00", "18:00", "21:00", "18 Dec", "03:00", "06:00", "09:00", "12:00"}, "Local time"},
        TimeTickCase{"AWeek", kNow, 4,
                     {"12 Dec", "13 Dec", "14 Dec", "15 Dec", "16 Dec", "17 Dec", "18 Dec"}, "Local time"},
        TimeTickCase{"AMonth", kNow, 5, {"23 Nov", "30 Nov", "7 Dec", "14 Dec"}, "Local time"}),
    [](const auto& test) { return test.param.label; });

// Moves the mouse over the centre of the series' `index`th marker.
void HoverOver(QWidget* window, QScatterSeries* series, qsizetype index) {
  // Goes from the marker's values to chart, scene and viewport coordinates in turn. This needs a
  // plot already laid out, as Open leaves it, and an `index` within the series.
  QChartView* view = window->findChild<QChartView*>();
  const QPointF inChart = Chart(window)->mapToPosition(series->points()[index], series);
  const QPoint at = view->mapFromScene(Chart(window)->mapToScene(inChart));
  QMouseEvent move(QEvent::MouseMove, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  // A graphics view takes its mouse events on the viewport, not on the view itself. sendEvent
  // delivers at once, so the caller can read the tooltip straight after.
  QApplication::sendEvent(view->viewport(), &move);
}

// The note must give the run's own figures wherever its marker is drawn: a whole-second run beside
// a precise one may sit at the edge of the scale, yet its note still has to say +412 ms.
TEST_F(HistoryWindowTest, AMarkersNoteShowsWithTheMouseOverItsCentre) {
  QWidget* window = Open({MadeRun(kNow - 9 * kMinuteMs, Outcome::Failed, std::nullopt, 0, "Couldn't open comm port!"),
                          MadeRun(kNow - 6 * kMinuteMs, Outcome::Set, 412.0, 1000),
                          MadeRun(kNow - 3 * kMinuteMs, Outcome::Slewed, 1.25, 3),
                          MadeRun(kNow - 1 * kMinuteMs, Outcome::Failed, std::nullopt, 0, "The clock did not echo the command.")});
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* series;
    qsizetype index;
    const char* note;
  };
  // Two markers of the same series in turn, so a note that belonged to the series or stayed from
  // the previous hover would fail.
  for (const Case& c : {Case{"Failed", 0, "failed: Couldn't open comm port!"},
                        Case{"Failed", 1, "failed: The clock did not echo the command."},
                        Case{"Stepped", 0, "offset +412.000 ms +- 1000.000 ms"},
                        Case{"Slewed", 0, "offset +1.250 ms +- 3.000 ms"}}) {
    HoverOver(window, Series(window, c.series), c.index);
    EXPECT_TRUE(QToolTip::text().contains(c.note)) << c.note << " / " << QToolTip::text().toStdString();
  }
}

TEST_F(HistoryWindowTest, EscapeClosesIt) {
  QWidget* window = Open({MadeRun(kNow - kMinuteMs, Outcome::Slewed, 1.0)});
  ASSERT_NE(window, nullptr);
  // Tried on the table and the combo box, children that handle keys themselves. Escape with Shift
  // held must leave the window open.
  for (QWidget* focus : {static_cast<QWidget*>(window->findChild<QTableWidget*>("runs")),
                         static_cast<QWidget*>(window->findChild<QComboBox*>("span"))}) {
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
    QApplication::sendEvent(focus, &shifted);
    // ASSERT rather than EXPECT: the rest of the test means nothing once the window has closed.
    ASSERT_TRUE(window->isVisible());
  }
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window->findChild<QTableWidget*>("runs"), &escape);
  // The pointer can still be used here because a window that deletes itself on closing only posts
  // the deletion. Processing events before this line could leave it dangling.
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(gui::HistoryWindowOpen());
}

// Hourly precise runs of a clock 20 ppm slow: the drift line says over which
// hours it was measured; with one run, that there was nothing to measure in
// the span shown.
TEST_F(HistoryWindowTest, TheDriftLineNamesThePeriodItWasMeasuredOver) {
  ScopedEnv zone("TZ", "UTC0");
  std::vector<Record> runs;
  // One reading an hour, from 05:04:30 to 12:04:30, oldest first; these are the ends of the period
  // expected below.
  for (int hour = 7; hour >= 0; --hour) {
    Record r = MadeRun(kNow - hour * kHourMs - kMinuteMs, Outcome::Read, 0.072 * (7 - hour), 2);
    // MadeRun copies the offset into the correction whatever the outcome. It is cleared because a
    // reading leaves the clock as it was.
    r.correctionMs.reset();
    runs.push_back(r);
  }
  QWidget* window = Open(runs);
  ASSERT_NE(window, nullptr);
  const std::string drift = window->findChild<QLabel*>("drift")->text().toStdString();
  EXPECT_TRUE(drift.starts_with("Drift: ")) << drift;
  EXPECT_NE(drift.find("; measured over 7 h, 2026-12-18 05:04 to 12:04 local time"), std::string::npos) << drift;
  // The first window must be gone before Open runs again: Open replaces the m_runs that its
  // callback reads, and Window() would find two windows of the same name.
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  window = Open({runs.back()});
  ASSERT_NE(window, nullptr);
  const std::string none = window->findChild<QLabel*>("drift")->text().toStdString();
  // The single run is a minute old, so the window opens on the last 10 minutes, and 12:05:30 less
  // 10 minutes is the 11:55:30 named here.
  EXPECT_NE(none.find("(from the runs since 2026-12-18 11:55:30 local time)"), std::string::npos) << none;
}

}  // namespace
