// What the History window shows, from the run history's files: the points of
// the plot, the table and the drift line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/history_window.h"
#include "history/record.h"
#include "win32/ui/user_types.h"

namespace gui {

// `records` oldest first; the points, the rows and the drift are those of the
// runs since `sinceMs`, and the drift line names the period it covers.
HistoryView MakeHistoryView(const std::vector<history::Record>& records, std::int64_t sinceMs);

// Opens the History window over these files (the first the program's own),
// above `owner`, or brings it forward.
void ShowRunHistory(HWND owner, const std::vector<std::string>& paths);

}  // namespace gui
