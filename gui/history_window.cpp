#include "gui/history_window.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QGraphicsPathItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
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

#include "win32/ui/window_table.h"

namespace gui {

namespace {

std::function<std::string()>& ExportPathHandler() {
  static std::function<std::string()> handler;
  return handler;
}

QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// One series a kind of point, each with its notes in the order of its points.
struct KindSeries {
  HistoryPoint::Kind kind;
  const char* name;
  QScatterSeries::MarkerShape shape;
  QColor colour;
  qreal size;
};

constexpr HistoryPoint::Kind kKinds[] = {HistoryPoint::Kind::Slewed, HistoryPoint::Kind::Stepped,
                                         HistoryPoint::Kind::Read, HistoryPoint::Kind::Failed};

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

class HistoryWindow : public QWidget {
 public:
  HistoryWindow(QWidget* owner, HistorySource source)
      : QWidget(owner, Qt::Window), m_source(std::move(source)) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History"));

    m_span = new QComboBox;
    m_span->setObjectName(QStringLiteral("span"));
    for (const char* name : {"Last hour", "Last day", "Last week", "Last month"})
      m_span->addItem(QString::fromLatin1(name));
    m_span->setCurrentIndex(1);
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
    m_x = new QDateTimeAxis;
    m_x->setTitleText(QStringLiteral("Local time"));
    m_y = new QValueAxis;
    m_y->setTitleText(QStringLiteral("Offset (ms), + when behind"));
    m_chart->addAxis(m_x, Qt::AlignBottom);
    m_chart->addAxis(m_y, Qt::AlignLeft);
    for (const HistoryPoint::Kind kind : kKinds) {
      const KindSeries look = Look(kind);
      auto* series = new QScatterSeries;
      series->setName(QString::fromLatin1(look.name));
      series->setMarkerShape(look.shape);
      series->setMarkerSize(look.size);
      series->setColor(look.colour);
      series->setBorderColor(look.colour.darker(130));
      m_chart->addSeries(series);
      series->attachAxis(m_x);
      series->attachAxis(m_y);
      m_series.push_back(series);
      m_notes.emplace_back();
      const std::size_t index = m_series.size() - 1;
      connect(series, &QXYSeries::hovered, this,
              [this, index](const QPointF& point, bool state) { ShowNote(index, point, state); });
    }
    m_bars = new QGraphicsPathItem(m_chart);
    m_bars->setZValue(1);  // above the grid, below the markers
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { DrawBars(); });
    connect(m_y, &QValueAxis::rangeChanged, this, [this] { DrawBars(); });
    connect(m_x, &QDateTimeAxis::rangeChanged, this, [this] { DrawBars(); });

    m_view = new QChartView(m_chart);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMinimumSize(560, 260);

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
    connect(m_span, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { Export(); });
    Reload();
  }

  void Reload() {
    const std::int64_t since = Since();
    HistoryView view = m_source.load ? m_source.load(since) : HistoryView{};
    m_points = std::move(view.points);

    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const HistoryPoint& p : m_points) {
      if (!p.hasOffset) continue;
      low = std::min(low, p.offsetMs - p.boundMs);
      high = std::max(high, p.offsetMs + p.boundMs);
    }
    if (low > high) low = high = 0;
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
    const double pad = std::max((high - low) * 0.08, 1.0);
    // Failures sit on a row of their own below the offsets.
    const double failureRow = low - pad;
    m_y->setRange(failureRow - pad, high + pad);
    m_y->applyNiceNumbers();
    const QDateTime now = QDateTime::currentDateTime();
    m_x->setRange(QDateTime::fromMSecsSinceEpoch(since), now);
    m_x->setFormat(SpanMs() <= 86'400'000 ? QStringLiteral("HH:mm") : QStringLiteral("dd MMM HH:mm"));

    std::vector<QList<QPointF>> lists(m_series.size());
    for (auto& notes : m_notes) notes.clear();
    for (const HistoryPoint& p : m_points) {
      const std::size_t index = static_cast<std::size_t>(p.kind);
      const double y = p.kind == HistoryPoint::Kind::Failed || !p.hasOffset ? failureRow : p.offsetMs;
      lists[index].append(QPointF(static_cast<qreal>(p.timeMs), y));
      m_notes[index].push_back(p.note);
    }
    for (std::size_t i = 0; i < m_series.size(); ++i) m_series[i]->replace(lists[i]);
    DrawBars();

    QString drift = QStringLiteral("Drift: ") + Text(view.drift);
    if (!view.problem.empty()) drift += QStringLiteral("\n") + Text(view.problem);
    m_drift->setText(drift);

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

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) FollowLook();
    QWidget::changeEvent(event);
  }

 private:
  std::int64_t SpanMs() const {
    const int index = std::clamp(m_span->currentIndex(), 0, 3);
    return kHistorySpansMs[index];
  }
  std::int64_t Since() const { return NowMs() - SpanMs(); }

  // The chart draws in the window's font and palette, as the controls do.
  void FollowLook() {
    const QPalette pal = palette();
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
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(m_x), static_cast<QAbstractAxis*>(m_y)}) {
      axis->setLabelsFont(small);
      axis->setTitleFont(small);
      axis->setLabelsBrush(pal.brush(QPalette::WindowText));
      axis->setTitleBrush(pal.brush(QPalette::WindowText));
      axis->setLinePen(QPen(pal.color(QPalette::WindowText)));
      axis->setGridLinePen(QPen(pal.color(QPalette::Mid), 0, Qt::DotLine));
    }
    m_bars->setPen(QPen(pal.color(QPalette::WindowText), 1));
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // A theme resets the series' looks.
    for (std::size_t i = 0; i < m_series.size(); ++i) {
      const KindSeries look = Look(kKinds[i]);
      m_series[i]->setColor(look.colour);
      m_series[i]->setBorderColor(look.colour.darker(130));
    }
  }

  // The bound of each offset as an error bar with caps, in the plot's
  // coordinates; drawn afresh whenever the plot moves or is rescaled.
  void DrawBars() {
    QPainterPath path;
    const QRectF area = m_chart->plotArea();
    constexpr qreal kCap = 3;
    for (const HistoryPoint& p : m_points) {
      if (!p.hasOffset || p.boundMs <= 0 || p.kind == HistoryPoint::Kind::Failed) continue;
      const qreal x = static_cast<qreal>(p.timeMs);
      QPointF top = m_chart->mapToPosition(QPointF(x, p.offsetMs + p.boundMs), m_series[0]);
      QPointF bottom = m_chart->mapToPosition(QPointF(x, p.offsetMs - p.boundMs), m_series[0]);
      if (top.x() < area.left() || top.x() > area.right()) continue;
      top.setY(std::max(top.y(), area.top()));
      bottom.setY(std::min(bottom.y(), area.bottom()));
      path.moveTo(top);
      path.lineTo(bottom);
      path.moveTo(top.x() - kCap, top.y());
      path.lineTo(top.x() + kCap, top.y());
      path.moveTo(bottom.x() - kCap, bottom.y());
      path.lineTo(bottom.x() + kCap, bottom.y());
    }
    m_bars->setPath(path);
  }

  void ShowNote(std::size_t series, const QPointF& point, bool state) {
    if (!state) {
      QToolTip::hideText();
      return;
    }
    const QList<QPointF> points = m_series[series]->points();
    for (qsizetype i = 0; i < points.size(); ++i) {
      if (points[i] == point && static_cast<std::size_t>(i) < m_notes[series].size()) {
        QToolTip::showText(QCursor::pos(), Text(m_notes[series][static_cast<std::size_t>(i)]), m_view);
        return;
      }
    }
  }

  void Export() {
    const std::string csv = m_source.csv ? m_source.csv(Since()) : std::string();
    QString path;
    if (ExportPathHandler()) {
      path = Text(ExportPathHandler()());
    } else {
      path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                          QStringLiteral("horalink-history.csv"),
                                          QStringLiteral("CSV files (*.csv);;All files (*)"));
    }
    if (path.isEmpty()) return;
    QSaveFile file(path);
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
  QDateTimeAxis* m_x;
  QValueAxis* m_y;
  std::vector<QScatterSeries*> m_series;
  std::vector<std::vector<std::string>> m_notes;
  QGraphicsPathItem* m_bars;
  QLabel* m_drift;
  QTableWidget* m_table;
  std::vector<HistoryPoint> m_points;
};

QPointer<HistoryWindow>& Current() {
  static QPointer<HistoryWindow> window;
  return window;
}

}  // namespace

void ShowHistoryWindow(HWND owner, HistorySource source) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QPointer<HistoryWindow>& window = Current();
  if (!window) window = new HistoryWindow(platform::ui::WidgetFromHandle(owner), std::move(source));
  window->show();
  window->raise();
  window->activateWindow();
}

void RefreshHistoryWindow() {
  if (Current()) Current()->Reload();
}

bool HistoryWindowOpen() { return Current() && Current()->isVisible(); }

void SetHistoryExportPathHandler(std::function<std::string()> handler) {
  ExportPathHandler() = std::move(handler);
}

}  // namespace gui
