#include "gui/history_view.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "history/drift.h"
#include "history/report.h"
#include "history/store.h"

namespace gui {

namespace {

using history::Outcome;
using history::Record;

// The drift needs precise runs days apart: it is worked out over a month
// whatever span is shown.
constexpr std::int64_t kDriftSpanMs = 30LL * 86'400'000;

std::string LocalTime(std::int64_t timeMs) {
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  const std::tm* local = std::localtime(&seconds);
  char text[32] = {};
  if (local) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

std::string Ms(const std::optional<double>& value) {
  if (!value) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%+.3f", *value);
  return text;
}

std::string OutcomeText(const Record& r) {
  std::string text(history::OutcomeName(r.outcome));
  if (r.dryRun) text += " (dry run)";
  return text;
}

HistoryPoint::Kind KindOf(const Record& r) {
  switch (r.outcome) {
    case Outcome::Slewed:
      return HistoryPoint::Kind::Slewed;
    case Outcome::Set:
      return HistoryPoint::Kind::Stepped;
    case Outcome::Read:
    case Outcome::Fed:
      return HistoryPoint::Kind::Read;
    case Outcome::Failed:
      break;
  }
  return HistoryPoint::Kind::Failed;
}

std::string Note(const Record& r) {
  std::string note = LocalTime(r.timeMs) + "  " + r.program + " " + r.mode + " on " + r.port + ": ";
  if (r.outcome == Outcome::Failed) return note + "failed: " + r.cause;
  note += OutcomeText(r);
  if (r.offsetMs) {
    char figures[64];
    std::snprintf(figures, sizeof figures, ", offset %+.3f ms", *r.offsetMs);
    note += figures;
    if (r.boundMs) {
      std::snprintf(figures, sizeof figures, " +- %.3f ms", *r.boundMs);
      note += figures;
    }
  }
  return note;
}

}  // namespace

HistoryView MakeHistoryView(const std::vector<Record>& all, std::int64_t sinceMs) {
  HistoryView view;
  const history::Drift drift = history::DriftOf(all);
  view.drift = history::DriftText(drift);
  const std::string period = history::DriftPeriodText(drift);
  view.drift += period.empty() ? " (from the runs of the last 30 days)" : "; " + period;
  view.columns = {"Time (local)", "Program",     "Mode",          "Port",          "Clock", "Outcome",
                  "Offset (ms)", "Bound (ms)", "Correction (ms)", "Duration (ms)", "Cause"};
  for (const Record& r : all) {
    if (r.timeMs < sinceMs) continue;
    HistoryPoint point;
    point.timeMs = r.timeMs;
    point.kind = KindOf(r);
    point.hasOffset = r.offsetMs.has_value();
    point.offsetMs = r.offsetMs.value_or(0);
    point.boundMs = r.boundMs.value_or(0);
    point.note = Note(r);
    view.points.push_back(std::move(point));
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.0f", r.durationMs);
    view.rows.push_back({LocalTime(r.timeMs), r.program, r.mode, r.port, r.kind, OutcomeText(r),
                         Ms(r.offsetMs), r.boundMs ? Ms(r.boundMs).substr(1) : std::string(),
                         Ms(r.correctionMs), duration, r.cause});
  }
  std::reverse(view.rows.begin(), view.rows.end());
  return view;
}

namespace {

// The user's own file and the units' this user may read: the drift needs
// every change of the clock, whoever made it.
HistoryView Load(const std::vector<std::string>& paths, std::int64_t sinceMs) {
  const std::int64_t driftSince = std::min(sinceMs, history::NowMs() - kDriftSpanMs);
  std::string problem;
  const std::vector<Record> all = history::ReadAll(paths, driftSince, problem);
  HistoryView view = MakeHistoryView(all, sinceMs);
  view.problem = problem;
  if (!view.problem.empty() && view.problem.back() == '\n') view.problem.pop_back();
  return view;
}

std::string Csv(const std::vector<std::string>& paths, std::int64_t sinceMs) {
  std::string problems;
  std::ostringstream out;
  history::WriteCsv(out, history::ReadAll(paths, sinceMs, problems));
  return out.str();
}

}  // namespace

void ShowRunHistory(HWND owner, const std::vector<std::string>& paths) {
  ShowHistoryWindow(owner, {[paths](std::int64_t since) { return Load(paths, since); },
                            [paths](std::int64_t since) { return Csv(paths, since); },
                            {}});
}

}  // namespace gui
