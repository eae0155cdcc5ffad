// The run history's costs: one record added as a run adds it (the file opened,
// the record written with its pruning, the file closed), median of 1,000
// (target 2 ms or less); the History window opened over a year of hourly
// records, 8,760 (target 300 ms or less), shown and painted; and that file's
// size. Run without a display: QT_QPA_PLATFORM=offscreen is set here.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/run_history.h"
#include "error_stats.h"
#include "history/store.h"
#include "scratch_dir.h"
#include "win32/ui/user_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

history::Record Typical(std::int64_t timeMs, std::mt19937& random) {
  history::Record r;
  r.timeMs = timeMs;
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = "/dev/serial/by-id/usb-Veltrane_GPS_clock-if00-port0";
  std::uniform_real_distribution<double> offset(-4, 4);
  if (random() % 50 == 0) {
    r.outcome = history::Outcome::Failed;
    r.cause = "The clock's change of second was not caught.";
  } else {
    r.outcome = history::Outcome::Slewed;
    r.offsetMs = offset(random);
    r.boundMs = 2.5;
    r.correctionMs = r.offsetMs;
  }
  r.durationMs = 1800;
  return r;
}

QWidget* HistoryWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "HistoryWindow" && widget->isVisible()) return widget;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ScratchDir dir;
  if (dir.Path().empty()) return 1;
  setenv("XDG_STATE_HOME", dir.Path().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::mt19937 random(20261216);

  // One record as a run adds it: its own connection, opened and closed.
  {
    const std::string path = dir.Path() + "/records.sqlite";
    std::vector<double> costs;
    for (int i = 0; i < 1000; ++i) {
      const history::Record record = Typical(history::NowMs() + i, random);
      const auto start = Clock::now();
      history::Store store(path);
      const bool kept = store.Add(record);
      costs.push_back(Ms(Clock::now() - start));
      if (!kept) {
        std::fprintf(stderr, "record not kept: %s\n", store.TakeProblem().c_str());
        return 1;
      }
    }
    std::printf("one record on a run (open, add and prune, close), 1000 runs:\n"
                "  median %.3f ms, 95th percentile %.3f ms, largest %.3f ms   (target: median <= 2 ms)\n",
                Percentile(costs, 50), Percentile(costs, 95), Percentile(costs, 100));
  }

  // A year of hourly runs in the desktop user's file.
  const std::string path = history::Store::DefaultPath();
  {
    history::Store store(path);
    const std::int64_t now = history::NowMs();
    for (int hour = 8760; hour > 0; --hour)
      if (!store.Add(Typical(now - hour * 3'600'000LL, random))) return 1;
  }
  // The log folded into the file, as SQLite does from time to time.
  {
    history::Store store(path);
    store.Read(0, 1);
  }
  std::printf("a year of hourly records (8760): file %.1f KiB, its log %.1f KiB\n",
              static_cast<double>(FileSize(path)) / 1024, static_cast<double>(FileSize(path + "-wal")) / 1024);

  platform::ui::UserInterface ui(argc, argv);
  CRunHistory runs;
  // A year of runs opens on the month (the smallest span that holds the
  // month's every run); then the day chosen.
  for (const int span : {5, 3}) {
    std::vector<double> opens;
    for (int i = 0; i < 15; ++i) {
      const auto start = Clock::now();
      runs.ShowWindow(nullptr);
      QWidget* window = HistoryWindow();
      if (!window) return 1;
      auto* spans = window->findChild<QComboBox*>("span");
      if (spans->currentIndex() != span) spans->setCurrentIndex(span);
      QApplication::processEvents();
      const QPixmap painted = window->grab();
      opens.push_back(Ms(Clock::now() - start));
      window->close();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (painted.isNull()) return 1;
    }
    std::printf("History window opened over 8760 records, %s shown, painted, 15 opens:\n"
                "  median %.1f ms, largest %.1f ms   (target: <= 300 ms)\n",
                span == 3 ? "the last day" : "the last month", Percentile(opens, 50),
                Percentile(opens, 100));
  }
  return 0;
}
