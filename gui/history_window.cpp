/*
 * Shows a single window with a time plot of offsets and held frequency, a drift line and a table
 * of runs, all fed by the callbacks of a HistorySource. A change of span or an outside refresh
 * leads to Reload, which loads the runs since now less the span and hands them to Show. Show works
 * out the offset layout first, since the axis, the marker positions and the error bars all read
 * it. The error bars are painted by hand over the chart, so they must be redrawn whenever the plot
 * area or the time or offset range changes.
 */
#include "gui/history_window.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QFileDialog>
#include <QGraphicsPathItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/plot_ticks.h"
#include "win32/ui/window_table.h"

namespace gui {

namespace {

// Holds the replacement for the save dialog; while it is empty, Export asks the user. As a
// function's static it is built on first use, whatever the order in which other globals start.
std::function<std::string()>& ExportPathHandler() {
  static std::function<std::string()> handler;
  return handler;
}

// Reads the bytes as UTF-8; passing the length keeps a zero byte from ending the text early.
QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// One series a kind of point, each with its notes in the order of its points.
struct KindSeries {
  HistoryPoint::Kind kind;
  const char* name;
  QScatterSeries::MarkerShape shape;
  QColor colour;
  qreal size;
};

// The constructor makes one series for each entry in this order, and Show picks a series by the
// numeric value of a point's kind. The order here must therefore match the values of the
// enumerators, counted from zero.
constexpr HistoryPoint::Kind kKinds[] = {HistoryPoint::Kind::Slewed, HistoryPoint::Kind::Stepped,
                                         HistoryPoint::Kind::Read, HistoryPoint::Kind::Failed};

// Failed is handled after the switch, so a value outside the enum gets its look as well.
KindSeries Look(HistoryPoint::Kind kind) {
  switch (kind) {
    case HistoryPoint::Kind::Slewed:
      return {kind, "Slewed", QScatterSeries::MarkerShapeCircle, QColor(0x1f, 0x77, 0xb4), 7};
    case HistoryPoint::Kind::Stepped:
      return {kind, "Stepped", QScatterSeries::MarkerShapeRectangle, QColor(0xe6, 0x7e, 0x22), 8};
    case HistoryPoint::Kind::Read:
      return {kind, "Read only", QScatterSeries::MarkerShapeRotatedRectangle, QColor(0x7f, 0x8c, 0x8d), 8};
    case HistoryPoint::Kind::Failed:
      break;
  }
  return {kind, "Failed", QScatterSeries::MarkerShapeTriangle, QColor(0xc0, 0x39, 0x2b), 9};
}

// The held frequency's colour: its line, its scale's title and edge.
const QColor kFreqColour(0x8e, 0x44, 0xad);

// Where each offset is drawn: the scale the precise runs set, the row of
// failures below it, and what lies beyond it.
struct OffsetLayout {
  OffsetTicks ticks;
  double low = 0;  // offsets are drawn to scale within low..high
  double high = 0;
  bool failureRow = false;
  double failureY = 0;
  // The bottom of the axis: the same as low, unless a failure row needs room beneath it.
  double axisLow = 0;
  double inset = 0;  // a cut marker sits this far inside the edge
  // The largest bound among the cut runs, kept for the sentence under the plot.
  double widestCutMs = 0;
  int cut = 0;  // offsets whose bar or marker reaches beyond the scale
};

// A run with no known bound carries 0 and so counts as fine.
bool Fine(const HistoryPoint& p) { return p.boundMs <= kFineBoundMs; }
// A run that has no offset is treated like a failed one, whatever its kind: it goes on the failure
// row and has no error bar.
bool Offset(const HistoryPoint& p) { return p.hasOffset && p.kind != HistoryPoint::Kind::Failed; }

// Works in two passes: the first finds the range to show, from the fine runs if there are any and
// otherwise from all offsets; the second counts what reaches beyond it. Take a fine run at 2 with
// bound 1 and a coarse one at 5 with bound 500: the range asked for is 0 to 3 plus padding, and
// the coarse run, reaching from -495 to 505, is counted as cut with 500 as the widest bound.
OffsetLayout Layout(const std::vector<HistoryPoint>& points) {
  const bool anyFine = std::any_of(points.begin(), points.end(),
                                   [](const HistoryPoint& p) { return Offset(p) && Fine(p); });
  // Starting both ends at 0 keeps the zero line within the range even when all offsets lie on one
  // side of it.
  double low = 0;
  double high = 0;
  bool failures = false;
  for (const HistoryPoint& p : points) {
    if (!Offset(p)) {
      failures = true;
      continue;
    }
    if (anyFine && !Fine(p)) continue;
    low = std::min(low, p.offsetMs - p.boundMs);
    high = std::max(high, p.offsetMs + p.boundMs);
  }
  const double pad = (high - low) * 0.05;
  OffsetLayout layout;
  // With no offsets at all, both ends are 0, so MakeOffsetTicks has to cope with a range of no
  // width.
  layout.ticks = MakeOffsetTicks(low - pad, high + pad);
  layout.low = layout.ticks.low;
  layout.high = layout.ticks.high;
  layout.inset = layout.ticks.step * 0.25;
  layout.failureRow = failures;
  // Puts the failures halfway down a strip one and a half steps high. With low at -2 and a step of
  // 1, they sit at -2.75 and the axis ends at -3.5.
  layout.failureY = layout.low - layout.ticks.step * 0.75;
  layout.axisLow = failures ? layout.low - layout.ticks.step * 1.5 : layout.low;
  for (const HistoryPoint& p : points) {
    // The same test as overTop and underBottom in DrawBars. Change them together, or the count in
    // the caption no longer fits the bars drawn as cut.
    if (Offset(p) && (p.offsetMs - p.boundMs < layout.low || p.offsetMs + p.boundMs > layout.high)) {
      ++layout.cut;
      layout.widestCutMs = std::max(layout.widestCutMs, p.boundMs);
    }
  }
  return layout;
}

// The category axis takes a label once: a tick whose text is already there
// (none should be) is left out rather than moving the other.
void SetTicks(QCategoryAxis* axis, double low, double high, const std::vector<Tick>& ticks,
              const QString& extraLabel = {}, double extraAt = 0) {
  // The labels come as a copy of the list, so removing categories does not disturb the loop.
  for (const QString& label : axis->categoriesLabels()) axis->remove(label);
  axis->setStartValue(low);
  // Qt ignores a category that does not end above the one before it. The extra label therefore
  // goes in first and must lie below the ticks, which must themselves come in rising order.
  if (!extraLabel.isEmpty()) axis->append(extraLabel, extraAt);
  for (const Tick& tick : ticks)
    if (tick.value >= low && tick.value <= high) axis->append(Text(tick.label), tick.value);
  axis->setRange(low, high);
}

// The held frequency's scale: about its own range, never stretched to take in
// zero or the offsets, so that a change of a tenth of a ppm stays visible
// whichever scale the offsets have.
OffsetTicks FreqTicks(const std::vector<HistoryPoint>& points) {
  double low = 0;
  double high = 0;
  bool any = false;
  for (const HistoryPoint& p : points) {
    if (!p.hasFreq) continue;
    // The first known value replaces the starting 0 instead of being compared with it, which would
    // pull zero into the range. Values of 12.3 and 12.5 give 12.29 to 12.51 after padding; a
    // single value gives a range of no width.
    low = any ? std::min(low, p.freqPpm) : p.freqPpm;
    high = any ? std::max(high, p.freqPpm) : p.freqPpm;
    any = true;
  }
  const double pad = (high - low) * 0.05;
  return MakeOffsetTicks(low - pad, high + pad);
}

// The frequency held as steps: each run's value from that run until the
// next that knew it, the last one's until now.
QList<QPointF> FreqSteps(const std::vector<HistoryPoint>& points, std::int64_t now) {
  // The points must come oldest first. A run at time 1 holding 10 and one at time 5 holding 12,
  // with now at 9, give (1,10), (5,10), (5,12), (9,12): the repeated height at time 5 makes a
  // corner instead of a slope.
  QList<QPointF> steps;
  for (const HistoryPoint& p : points) {
    if (!p.hasFreq) continue;
    const qreal at = static_cast<qreal>(p.timeMs);
    if (!steps.isEmpty()) steps.append(QPointF(at, steps.back().y()));
    steps.append(QPointF(at, p.freqPpm));
  }
  // A last run stamped at or after now gets no closing stretch, as the line would run backwards.
  if (!steps.isEmpty() && static_cast<qreal>(now) > steps.back().x())
    steps.append(QPointF(static_cast<qreal>(now), steps.back().y()));
  return steps;
}

// The window deletes itself on closing, so whoever keeps hold of it needs a guarded pointer. The
// widgets, series and axes it makes belong to Qt through their parents and are not deleted by
// hand.
class HistoryWindow : public QWidget {
 public:
  // Builds the controls, then settles look and span, and loads the runs last, when all that Show
  // touches exists. Qt::Window makes this a window of its own in spite of having a parent.
  HistoryWindow(QWidget* owner, HistorySource source)
      : QWidget(owner, Qt::Window), m_source(std::move(source)) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History"));

    m_span = new QComboBox;
    m_span->setObjectName(QStringLiteral("span"));
    // SpanMs uses the chosen index to look up kHistorySpansMs, so these names must stay in the
    // order of that table.
    for (const char* name :
         {"Last 10 minutes", "Last hour", "Last 6 hours", "Last day", "Last week", "Last month"})
      m_span->addItem(QString::fromLatin1(name));
    auto* exportButton = new QPushButton(QStringLiteral("Export &CSV..."));
    exportButton->setObjectName(QStringLiteral("export"));
    auto* top = new QHBoxLayout;
    auto* spanLabel = new QLabel(QStringLiteral("&Show:"));
    spanLabel->setBuddy(m_span);
    top->addWidget(spanLabel);
    top->addWidget(m_span);
    top->addStretch(1);
    top->addWidget(exportButton);

    m_chart = new QChart;
    m_chart->setObjectName(QStringLiteral("chart"));
    m_x = new QCategoryAxis;
    m_x->setObjectName(QStringLiteral("time"));
    // A category axis normally centres a label between two limits; here each label names an exact
    // value and has to sit on it.
    m_x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_y = new QCategoryAxis;
    m_y->setObjectName(QStringLiteral("offset"));
    m_y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_y->setTitleText(QStringLiteral("Offset (ms), + when behind"));
    m_freqAxis = new QCategoryAxis;
    m_freqAxis->setObjectName(QStringLiteral("frequency"));
    m_freqAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_freqAxis->setTitleText(QStringLiteral("Frequency held (ppm)"));
    m_chart->addAxis(m_x, Qt::AlignBottom);
    m_chart->addAxis(m_y, Qt::AlignLeft);
    m_chart->addAxis(m_freqAxis, Qt::AlignRight);
    for (const HistoryPoint::Kind kind : kKinds) {
      const KindSeries look = Look(kind);
      auto* series = new QScatterSeries;
      series->setName(QString::fromLatin1(look.name));
      series->setMarkerShape(look.shape);
      series->setMarkerSize(look.size);
      series->setColor(look.colour);
      series->setBorderColor(look.colour.darker(130));
      // A series can be attached only to axes of the chart it already belongs to, so it is added
      // first.
      m_chart->addSeries(series);
      series->attachAxis(m_x);
      series->attachAxis(m_y);
      m_series.push_back(series);
      // One list for each series, at the same index as in m_series.
      m_shown.emplace_back();
    }
    m_freq = new QLineSeries;
    m_freq->setName(QStringLiteral("Frequency held"));
    m_chart->addSeries(m_freq);
    m_freq->attachAxis(m_x);
    m_freq->attachAxis(m_freqAxis);
    // Being a child of the chart, the item shares the coordinates that mapToPosition returns.
    m_bars = new QGraphicsPathItem(m_chart);
    m_bars->setData(0, QStringLiteral("bars"));
    m_bars->setZValue(1);  // above the grid, below the markers
    m_cutBars = new QGraphicsPathItem(m_chart);
    m_cutBars->setData(0, QStringLiteral("cut"));
    m_cutBars->setZValue(1);
    // A signal that comes before the first load does no harm: m_points is still empty, so DrawBars
    // just sets empty paths.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { DrawBars(); });
    connect(m_y, &QValueAxis::rangeChanged, this, [this] { DrawBars(); });
    connect(m_x, &QValueAxis::rangeChanged, this, [this] { DrawBars(); });

    m_view = new QChartView(m_chart);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMinimumSize(560, 260);
    m_view->setMouseTracking(true);
    m_view->viewport()->setMouseTracking(true);
    // The viewport, not the view itself, receives the mouse events. Tracking is on so that moves
    // arrive with no button held.
    m_view->viewport()->installEventFilter(this);

    m_scale = new QLabel;
    m_scale->setObjectName(QStringLiteral("scale"));
    m_scale->setWordWrap(true);
    m_drift = new QLabel;
    m_drift->setObjectName(QStringLiteral("drift"));
    m_drift->setWordWrap(true);
    m_drift->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_table = new QTableWidget;
    m_table->setObjectName(QStringLiteral("runs"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Columns sized from the newest runs only: measuring a month's every cell
    // would cost more than the rest of the window.
    m_table->horizontalHeader()->setResizeContentsPrecision(50);

    auto* split = new QSplitter(Qt::Vertical);
    auto* upper = new QWidget;
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addWidget(m_view, 1);
    upperLayout->addWidget(m_scale);
    upperLayout->addWidget(m_drift);
    split->addWidget(upper);
    split->addWidget(m_table);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    resize(760, 600);

    FollowLook();
    // Set before the signal is connected, so that choosing the opening span does not cause a load
    // of its own; the Reload below does the first one.
    m_span->setCurrentIndex(static_cast<int>(OpeningSpan()));
    connect(m_span, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { Export(); });
    Reload();
  }

  void Reload() {
    // The clock is read once, so that the records asked for and both ends of the time axis agree.
    const std::int64_t now = Now();
    const std::int64_t since = now - SpanMs();
    HistoryView view = m_source.load ? m_source.load(since) : HistoryView{};
    Show(std::move(view), since, now);
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) FollowLook();
    QWidget::changeEvent(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    // Escape with a modifier held is passed on like any other key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }

  // Only looks at the events; they still go on to the chart view.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_view->viewport()) {
      if (event->type() == QEvent::MouseMove)
        ShowNoteAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      else if (event->type() == QEvent::Leave)
        QToolTip::hideText();
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  struct Shown {
    QPointF at;  // where its marker is drawn, in the plot's values
    // Index into m_points, valid only until the next Show replaces them.
    std::size_t point;
  };

  // A source may bring its own clock; without one the system's is used.
  std::int64_t Now() const { return m_source.now ? m_source.now() : QDateTime::currentMSecsSinceEpoch(); }

  std::int64_t SpanMs() const {
    // A combo box with nothing chosen has index -1, which becomes the first span here.
    const int index = std::clamp(m_span->currentIndex(), 0, static_cast<int>(std::size(kHistorySpansMs)) - 1);
    return kHistorySpansMs[index];
  }

  // The smallest span that holds every run of the longest; a day when there
  // is none.
  std::size_t OpeningSpan() const {
    // Loads the longest span once and measures the oldest run in it. The result is an index into
    // kHistorySpansMs, not a length of time.
    constexpr std::size_t kLongest = std::size(kHistorySpansMs) - 1;
    if (!m_source.load) return 3;
    const std::int64_t now = Now();
    const HistoryView all = m_source.load(now - kHistorySpansMs[kLongest]);
    if (all.points.empty()) return 3;
    std::int64_t oldest = now;
    for (const HistoryPoint& p : all.points) oldest = std::min(oldest, p.timeMs);
    // Relies on the spans rising in length, so the first that fits is the smallest. An oldest run
    // 30 minutes back fails a span of 10 minutes and passes one of an hour.
    for (std::size_t i = 0; i < kLongest; ++i)
      if (now - kHistorySpansMs[i] <= oldest) return i;
    return kLongest;
  }

  void Show(HistoryView view, std::int64_t since, std::int64_t now) {
    // Points and layout are replaced before any axis is touched, because a changed range calls
    // DrawBars at once and it reads both. The indices in m_shown are stale until they are rebuilt
    // further down, and no mouse event is handled in between.
    m_points = std::move(view.points);
    m_layout = Layout(m_points);

    SetTicks(m_y, m_layout.axisLow, m_layout.high, [&] {
      std::vector<Tick> ticks;
      for (const Tick& t : m_layout.ticks.ticks) ticks.push_back(t);
      return ticks;
    }(), m_layout.failureRow ? QStringLiteral("failed") : QString(), m_layout.failureY);
    SetTicks(m_x, static_cast<double>(since), static_cast<double>(now),
             MakeTimeTicks(since, now));
    // The date stands in the axis title only when the whole span falls within one local day.
    const QDate first = QDateTime::fromMSecsSinceEpoch(since).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(now).date();
    m_x->setTitleText(first == last
                          ? QStringLiteral("Local time, ") + QLocale::c().toString(last, QStringLiteral("ddd d MMM yyyy"))
                          : QStringLiteral("Local time"));

    std::vector<QList<QPointF>> lists(m_series.size());
    for (auto& shown : m_shown) shown.clear();
    for (std::size_t i = 0; i < m_points.size(); ++i) {
      const HistoryPoint& p = m_points[i];
      const std::size_t series = static_cast<std::size_t>(p.kind);
      const QPointF at(static_cast<qreal>(p.timeMs), Y(p));
      lists[series].append(at);
      // Keeps the place as drawn, after Y has moved it, so that the mouse finds the marker where
      // it is seen.
      m_shown[series].push_back({at, i});
    }
    // Replacing a whole list at once spares the chart an update for each point.
    for (std::size_t i = 0; i < m_series.size(); ++i) m_series[i]->replace(lists[i]);
    // Runs of a program that kept no frequency leave the plot as it was.
    const QList<QPointF> steps = FreqSteps(m_points, now);
    const bool held = !steps.isEmpty();
    if (held) {
      const OffsetTicks ticks = FreqTicks(m_points);
      SetTicks(m_freqAxis, ticks.low, ticks.high, ticks.ticks);
    }
    m_freq->replace(steps);
    m_freq->setVisible(held);
    m_freqAxis->setVisible(held);
    for (QLegendMarker* marker : m_chart->legend()->markers(m_freq)) marker->setVisible(held);
    // New runs can arrive without either range changing, and then no signal would redraw the bars.
    DrawBars();

    if (m_layout.cut > 0) {
      // The endings follow the count: "1 run with a wider bound ... reaches", but "3 runs with a
      // wider bound ... reach".
      m_scale->setText(QStringLiteral("The scale fits the runs read to the millisecond; %1 run%2 with a "
                                      "wider bound (up to +- %3 ms) reach%4 beyond it, cut at its edge "
                                      "and marked with an arrow.")
                           .arg(m_layout.cut)
                           .arg(m_layout.cut == 1 ? "" : "s")
                           .arg(m_layout.widestCutMs, 0, 'f', 0)
                           .arg(m_layout.cut == 1 ? "es" : ""));
      m_scale->show();
    } else {
      m_scale->clear();
      m_scale->hide();
    }

    QString drift = QStringLiteral("Drift: ") + Text(view.drift);
    if (!view.problem.empty()) drift += QStringLiteral("\n") + Text(view.problem);
    m_drift->setText(drift);

    // Painting is held back until all cells are in and the columns are sized.
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setColumnCount(static_cast<int>(view.columns.size()));
    QStringList headers;
    for (const std::string& column : view.columns) headers << Text(column);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setRowCount(static_cast<int>(view.rows.size()));
    for (int row = 0; row < static_cast<int>(view.rows.size()); ++row) {
      const auto& cells = view.rows[static_cast<std::size_t>(row)];
      for (int column = 0; column < static_cast<int>(cells.size()); ++column)
        m_table->setItem(row, column, new QTableWidgetItem(Text(cells[static_cast<std::size_t>(column)])));
    }
    m_table->resizeColumnsToContents();
    m_table->setUpdatesEnabled(true);
  }

  // Where a point's marker sits: failures on their row, an offset beyond
  // the scale just inside its edge.
  double Y(const HistoryPoint& p) const {
    if (!Offset(p)) return m_layout.failureY;
    // With a scale of -2 to 3 and an inset of 0.25, an offset of 5 is drawn at 2.75. std::clamp
    // needs its lower limit no higher than its upper one, so the scale must be at least two insets
    // tall.
    return std::clamp(p.offsetMs, m_layout.low + m_layout.inset, m_layout.high - m_layout.inset);
  }

  // The chart draws in the window's font and palette, as the controls do.
  void FollowLook() {
    const QPalette pal = palette();
    // Setting a theme overwrites brushes, pens and fonts, so it has to come before everything
    // below.
    m_chart->setTheme(QChart::ChartThemeLight);
    m_chart->setBackgroundBrush(pal.brush(QPalette::Window));
    m_chart->setBackgroundPen(Qt::NoPen);
    m_chart->setPlotAreaBackgroundBrush(pal.brush(QPalette::Base));
    m_chart->setPlotAreaBackgroundVisible(true);
    m_chart->setFont(font());
    m_chart->legend()->setFont(font());
    m_chart->legend()->setLabelColor(pal.color(QPalette::WindowText));
    m_chart->legend()->setAlignment(Qt::AlignTop);
    QFont small = font();
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(m_x), static_cast<QAbstractAxis*>(m_y),
                                static_cast<QAbstractAxis*>(m_freqAxis)}) {
      axis->setLabelsFont(small);
      axis->setTitleFont(small);
      axis->setLabelsBrush(pal.brush(QPalette::WindowText));
      axis->setTitleBrush(pal.brush(QPalette::WindowText));
      axis->setLinePen(QPen(pal.color(QPalette::WindowText)));
      axis->setGridLinePen(QPen(pal.color(QPalette::Mid), 0, Qt::DotLine));
    }
    // One grid, the offsets'; the frequency's scale tells itself by its colour.
    m_freqAxis->setGridLineVisible(false);
    // Must follow the loop, which has just given this axis the same text colour as the others.
    m_freqAxis->setTitleBrush(kFreqColour);
    m_freqAxis->setLinePen(QPen(kFreqColour));
    m_freq->setPen(QPen(kFreqColour, 2));
    m_bars->setPen(QPen(pal.color(QPalette::WindowText), 1));
    m_cutBars->setPen(QPen(pal.color(QPalette::Mid), 1, Qt::DashLine));
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // A theme resets the series' looks.
    for (std::size_t i = 0; i < m_series.size(); ++i) {
      const KindSeries look = Look(kKinds[i]);
      m_series[i]->setColor(look.colour);
      m_series[i]->setBorderColor(look.colour.darker(130));
    }
  }

  // Any of the offset series would do, since they share both axes. The frequency line would not:
  // it is measured on the axis at the right.
  QPointF Position(double x, double y) const { return m_chart->mapToPosition(QPointF(x, y), m_series[0]); }

  // The bound of each offset as an error bar with caps, in the plot's
  // coordinates; drawn afresh whenever the plot moves or is rescaled. A bar
  // that reaches beyond the scale is cut at its edge, dashed, and ends in an
  // arrow pointing on; so does a marker put at the edge for an offset beyond.
  void DrawBars() {
    QPainterPath whole;
    QPainterPath cut;
    const QRectF area = m_chart->plotArea();
    constexpr qreal kCap = 3;
    constexpr qreal kArrow = 4;
    // The direction is -1 for up and 1 for down. For a tip at y 100 pointing up, both wings end at
    // 104, which is lower on the screen.
    const auto arrow = [&](QPainterPath& path, QPointF tip, qreal direction) {
      path.moveTo(tip.x() - kArrow, tip.y() - direction * kArrow);
      path.lineTo(tip);
      path.lineTo(tip.x() + kArrow, tip.y() - direction * kArrow);
    };
    for (const HistoryPoint& p : m_points) {
      if (!Offset(p)) continue;
      const qreal x = static_cast<qreal>(p.timeMs);
      const bool overTop = p.offsetMs + p.boundMs > m_layout.high;
      const bool underBottom = p.offsetMs - p.boundMs < m_layout.low;
      QPointF top = Position(x, std::min(p.offsetMs + p.boundMs, m_layout.high));
      QPointF bottom = Position(x, std::max(p.offsetMs - p.boundMs, m_layout.low));
      // The paths belong to the chart and not to the plot area, so a run outside the time range
      // has to be left out here or its bar would stand beside the plot.
      if (top.x() < area.left() || top.x() > area.right()) continue;
      if (!overTop && !underBottom) {
        // With no bound there is no length to show, and the marker stands alone.
        if (p.boundMs <= 0) continue;
        whole.moveTo(top);
        whole.lineTo(bottom);
        whole.moveTo(top.x() - kCap, top.y());
        whole.lineTo(top.x() + kCap, top.y());
        whole.moveTo(bottom.x() - kCap, bottom.y());
        whole.lineTo(bottom.x() + kCap, bottom.y());
        continue;
      }
      cut.moveTo(top);
      cut.lineTo(bottom);
      // Screen y grows downwards: the arrow up points to -1.
      if (overTop) arrow(cut, top, -1);
      else cut.moveTo(top.x() - kCap, top.y()), cut.lineTo(top.x() + kCap, top.y());
      if (underBottom) arrow(cut, bottom, 1);
      else cut.moveTo(bottom.x() - kCap, bottom.y()), cut.lineTo(bottom.x() + kCap, bottom.y());
    }
    m_bars->setPath(whole);
    m_cutBars->setPath(cut);
  }

  // The note of the marker under the mouse, anywhere within it.
  void ShowNoteAt(QPoint at) {
    // The mouse comes in the viewport's pixels, while markers are placed in the chart's
    // coordinates, so the point goes by way of the scene.
    const QPointF scene = m_view->mapToScene(at);
    const QPointF inChart = m_chart->mapFromScene(scene);
    double nearest = std::numeric_limits<double>::max();
    const std::string* note = nullptr;
    QRect around;
    for (std::size_t s = 0; s < m_series.size(); ++s) {
      // Half the marker and two pixels to spare: a marker of size 8 is found up to 6 pixels from
      // its centre.
      const qreal reach = m_series[s]->markerSize() / 2 + 2;
      for (const Shown& shown : m_shown[s]) {
        const QPointF centre = m_chart->mapToPosition(shown.at, m_series[s]);
        const QPointF d = centre - inChart;
        const double distance = std::hypot(d.x(), d.y());
        // Where markers overlap, the one whose centre is closest wins, whichever series it belongs
        // to.
        if (distance <= reach && distance < nearest) {
          nearest = distance;
          note = &m_points[shown.point].note;
          const QPoint c = m_view->mapFromScene(m_chart->mapToScene(centre));
          const int r = static_cast<int>(std::ceil(reach));
          // The tooltip stays up while the mouse is within this rectangle, so it is given in the
          // viewport's coordinates. A reach of 5.5 rounds up to 6 and gives a square of 13 pixels.
          around = QRect(c - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1));
        }
      }
    }
    if (!note) {
      QToolTip::hideText();
      return;
    }
    QToolTip::showText(m_view->viewport()->mapToGlobal(at), Text(*note), m_view->viewport(), around);
  }

  void Export() {
    // The text is made before the dialog opens, so the file holds the runs as they were at the
    // click, however long the user takes to choose a name.
    const std::string csv = m_source.csv ? m_source.csv(Now() - SpanMs()) : std::string();
    QString path;
    if (ExportPathHandler()) {
      path = Text(ExportPathHandler()());
    } else {
      path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                          QStringLiteral("horalink-history.csv"),
                                          QStringLiteral("CSV files (*.csv);;All files (*)"));
    }
    // An empty path means that the dialog was cancelled or the handler declined, and nothing is
    // written.
    if (path.isEmpty()) return;
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed export
    // leaves an existing file as it was.
    QSaveFile file(path);
    // The steps stop at the first that fails, so errorString below tells of that one. A short
    // write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
        !file.commit()) {
      QMessageBox::warning(this, windowTitle(),
                           QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
  }

  HistorySource m_source;
  QComboBox* m_span;
  QChart* m_chart;
  QChartView* m_view;
  QCategoryAxis* m_x;
  QCategoryAxis* m_y;
  QCategoryAxis* m_freqAxis;
  QLineSeries* m_freq;
  std::vector<QScatterSeries*> m_series;
  std::vector<std::vector<Shown>> m_shown;  // each series' points, in its order
  QGraphicsPathItem* m_bars;
  QGraphicsPathItem* m_cutBars;
  QLabel* m_scale;
  QLabel* m_drift;
  QTableWidget* m_table;
  // The runs on show, in the order the source gave them; m_shown refers to them by index.
  std::vector<HistoryPoint> m_points;
  // Worked out from m_points and replaced along with them in Show.
  OffsetLayout m_layout;
};

// The pointer becomes null by itself when the closed window is deleted, which is how the functions
// below know that there is none.
QPointer<HistoryWindow>& Current() {
  static QPointer<HistoryWindow> window;
  return window;
}

}  // namespace

// Does nothing unless a QApplication is running, as widgets cannot exist without one.
void ShowHistoryWindow(HWND owner, HistorySource source) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QPointer<HistoryWindow>& window = Current();
  // A window that is already open keeps its first source and owner; the ones passed now are
  // dropped.
  if (!window) window = new HistoryWindow(platform::ui::WidgetFromHandle(owner), std::move(source));
  window->show();
  window->raise();
  window->activateWindow();
}

// Loads again for the span the user has chosen; without a window it does nothing.
void RefreshHistoryWindow() {
  if (Current()) Current()->Reload();
}

// Qt counts a minimised window as visible, so that gives true as well.
bool HistoryWindowOpen() { return Current() && Current()->isVisible(); }

// An empty handler brings the save dialog back.
void SetHistoryExportPathHandler(std::function<std::string()> handler) {
  ExportPathHandler() = std::move(handler);
}

}  // namespace gui
