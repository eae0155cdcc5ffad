// What `horalink-sync --history` prints: a summary of the runs, or the runs as CSV.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/record.h"

namespace history {

// "90s", "45m", "12h", "7d", "2w" (a number alone is seconds) in milliseconds;
// none for anything else, zero or a span beyond the year 1970.
std::optional<std::int64_t> ParseDuration(std::string_view text);

// The runs, the failures by cause (most frequent first), the offsets' mean,
// standard deviation and largest, the drift, and the frequency held.
void WriteSummary(std::ostream& out, const std::vector<Record>& records);

// A header line and one line a record; fields quoted where they need it,
// figures unknown left empty (freq_ppm: the kernel frequency the run left held).
void WriteCsv(std::ostream& out, const std::vector<Record>& records);

struct HistoryRequest {
  std::string path;  // the history file; empty: Store::ReadPaths()
  std::optional<std::int64_t> sinceMs;  // how far back; all when none
  bool csv = false;
};

// The whole of --history: reads the file and writes the summary or the CSV to
// `out`, a problem with a file to `err`. 0, or 1 when a file could not be read.
int ShowHistory(const HistoryRequest& request, std::ostream& out, std::ostream& err);

}  // namespace history
