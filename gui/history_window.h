// The History window: the clock's runs as a plot of offsets over time (the
// bound as an error bar, slews and steps apart, failures marked with their
// cause on hover) and the frequency held on a scale of its own, a choice of span, a table of the runs and Export CSV. The
// program gives what to show; the window asks for it again when the span
// changes and when the program says a run has ended. Escape closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/ui/user_types.h"

namespace gui {

struct HistoryPoint {
  enum class Kind { Slewed, Stepped, Read, Failed };
  std::int64_t timeMs = 0;  // UTC, milliseconds since 1970
  Kind kind = Kind::Failed;
  bool hasOffset = false;
  double offsetMs = 0;
  double boundMs = 0;  // 0: none known
  // The kernel frequency the run left held (ppm, + when the computer's clock
  // is made to run faster), drawn on a scale of its own beside the offsets.
  bool hasFreq = false;
  double freqPpm = 0;
  std::string note;    // shown on hover: a failure's cause, a run's details
};

struct HistoryView {
  std::vector<HistoryPoint> points;  // oldest first
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // the table, newest first
  std::string drift;                           // one line under the plot
  std::string problem;                         // why the history could not be read, if so
};

struct HistorySource {
  std::function<HistoryView(std::int64_t sinceMs)> load;
  std::function<std::string(std::int64_t sinceMs)> csv;  // the same runs as CSV
  std::function<std::int64_t()> now;  // UTC milliseconds; none: the computer's clock
};

// The spans offered, in order: the last 10 minutes, hour, 6 hours, day, week
// and month. The window opens on the smallest that holds every run of the
// month (the day when there is none).
inline constexpr std::int64_t kHistorySpansMs[] = {600'000,    3'600'000,   21'600'000,
                                                   86'400'000, 604'800'000, 2'592'000'000};

// Offsets whose bound is at most this (the precise runs') set the plot's
// scale; wider ones (the whole-second run's +- 1000 ms) would flatten them to
// a line, so they are cut at the scale's edge and marked.
inline constexpr double kFineBoundMs = 100;

// Opens the window above `owner`, or brings it to the front when it is open.
void ShowHistoryWindow(HWND owner, HistorySource source);
// Loads an open window afresh; nothing when none is open.
void RefreshHistoryWindow();
bool HistoryWindowOpen();

// Export CSV asks where to write with a file dialog; a test answers instead.
void SetHistoryExportPathHandler(std::function<std::string()> handler);

}  // namespace gui
