/*
 * Turns the run records of the history files into the text and points that the History window
 * draws, and opens that window with two callbacks that read the files afresh on each call.
 * MakeHistoryView first drops the records older than the span's start, then takes the drift line,
 * the plot's points and the table's rows from that one filtered list. Points keep the order of the
 * records, while rows are reversed at the end, so an index into one is no index into the other.
 * Nothing is kept between calls.
 */
#include "gui/history_view.h"

#include <algorithm>
#include <cmath>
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

// The division drops the milliseconds, so 1999 becomes second 1. The buffer starts zeroed, so a
// time that localtime cannot convert gives an empty string.
std::string LocalTime(std::int64_t timeMs) {
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  const std::tm* local = std::localtime(&seconds);
  char text[32] = {};
  if (local) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

// The sign is written even for positive values, and MakeHistoryView counts on it being there when
// it strips the first character from a bound.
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

// Fed shares the kind of Read, and a value outside the listed outcomes ends up as Failed.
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

// A failed run returns early with its cause, so no figures follow. The bound is added only after
// an offset, as it means nothing alone.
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
  if (r.freqPpm && std::isfinite(*r.freqPpm)) {
    char figures[64];
    std::snprintf(figures, sizeof figures, ", frequency held %+.3f ppm", *r.freqPpm);
    note += figures;
  }
  return note;
}

std::string Ppm(const std::optional<double>& value) {
  if (!value) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%+.3f", *value);
  return text;
}

}  // namespace

HistoryView MakeHistoryView(const std::vector<Record>& all, std::int64_t sinceMs) {
  HistoryView view;
  // A file may hold anything: a frequency that is no number is not known,
  // and never sets the plot's scale.
  const auto heldOf = [](const Record& r) -> std::optional<double> {
    if (r.freqPpm && std::isfinite(*r.freqPpm)) return r.freqPpm;
    return std::nullopt;
  };
  // The drift of what the view shows, never of runs out of sight.
  std::vector<Record> shown;
  for (const Record& r : all)
    if (r.timeMs >= sinceMs) shown.push_back(r);
  const history::Drift drift = history::DriftOf(shown);
  view.drift = history::DriftText(drift);
  // An empty period text falls back to the span asked for; a start of zero or less means that no
  // limit was set.
  const std::string period = history::DriftPeriodText(drift);
  if (!period.empty()) {
    view.drift += "; " + period;
  } else if (sinceMs > 0) {
    view.drift += " (from the runs since " + LocalTime(sinceMs) + " local time)";
  } else {
    view.drift += " (from all the runs kept)";
  }
  view.columns = {"Time (local)",    "Program",         "Mode",          "Port",
                  "Clock",           "Outcome",         "Offset (ms)",   "Bound (ms)",
                  "Correction (ms)", "Frequency (ppm)", "Duration (ms)", "Cause"};
  for (const Record& r : shown) {
    HistoryPoint point;
    point.timeMs = r.timeMs;
    point.kind = KindOf(r);
    point.hasOffset = r.offsetMs.has_value();
    // A missing offset and a true zero both give 0 here, so readers must check hasOffset first. A
    // missing bound also becomes 0, which draws no error bar.
    point.offsetMs = r.offsetMs.value_or(0);
    point.boundMs = r.boundMs.value_or(0);
    point.hasFreq = heldOf(r).has_value();
    point.freqPpm = heldOf(r).value_or(0);
    point.note = Note(r);
    view.points.push_back(std::move(point));
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.0f", r.durationMs);
    // A bound has no use for the sign that Ms puts first: substr(1) turns "+0.250" into "0.250".
    view.rows.push_back({LocalTime(r.timeMs), r.program, r.mode, r.port, r.kind, OutcomeText(r),
                         Ms(r.offsetMs), r.boundMs ? Ms(r.boundMs).substr(1) : std::string(),
                         Ms(r.correctionMs), Ppm(heldOf(r)), duration, r.cause});
  }
  // The records come oldest first, so this puts the newest run at the top of the table.
  std::reverse(view.rows.begin(), view.rows.end());
  return view;
}

namespace {

// The user's own file and the units' this user may read: the drift needs
// every change of the clock, whoever made it.
HistoryView Load(const std::vector<std::string>& paths, std::int64_t sinceMs) {
  std::string problem;
  const std::vector<Record> all = history::ReadAll(paths, sinceMs, problem);
  HistoryView view = MakeHistoryView(all, sinceMs);
  view.problem = problem;
  // The window puts this text on the last line of a label, where a closing newline would leave an
  // empty line.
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

// Both callbacks hold their own copy of the paths, because the window goes on calling them after
// this function has returned.
void ShowRunHistory(HWND owner, const std::vector<std::string>& paths) {
  ShowHistoryWindow(owner, {[paths](std::int64_t since) { return Load(paths, since); },
                            [paths](std::int64_t since) { return Csv(paths, since); },
                            {}});
}

}  // namespace gui
