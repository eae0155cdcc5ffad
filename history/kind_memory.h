// What the history remembers of a port: the kind of clock the last run on it
// found, so that a run need not listen for it afresh every time.
#pragma once

#include <optional>
#include <string>

namespace history {

struct KindOnPort {
  std::string kind;     // "command" or "nmea", as the record holds it
  bool failed = false;  // that run failed
};

// The latest record for `port` in the history file at `path` that names a
// kind of clock (not "unknown"), by the order the records were added, not by
// their times (the computer's clock may have been wrong when one was made).
// Empty when there is none, or the file cannot be read. The file is opened
// read-only and left as it is.
std::optional<KindOnPort> LastKindOnPort(const std::string& path, const std::string& port);

}  // namespace history
