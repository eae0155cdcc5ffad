// The history file: one SQLite database of runs (record.h), shared by the
// desktop program, horalink-sync and any reader at once (write-ahead log).
//
// A run never waits on it and never fails because of it. Every call gives up
// after a short busy time-out and reports what went wrong instead of
// throwing; the first problem is kept for the program to show once
// (TakeProblem), later ones are dropped. A damaged file is renamed aside
// (never deleted) and a new one started in its place.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "history/record.h"

namespace history {

// The layout's version as PRAGMA user_version holds it. Version 1 had no
// kind of clock, bound, correction, dry-run or time-service columns.
inline constexpr int kSchemaVersion = 2;

struct StoreLimits {
  std::int64_t maxAgeMs = 366LL * 24 * 3600 * 1000;  // older records are pruned...
  std::int64_t maxRecords = 200'000;                 // ...and the oldest beyond this many
  int busyTimeoutMs = 200;  // the longest a call waits for another program's write
};

class Store {
 public:
  explicit Store(std::string path, StoreLimits limits = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds the record and prunes what is out of the limits; creates the file and
  // its folder when missing. False when the record could not be kept.
  bool Add(const Record& record);

  // The records that began in [sinceMs, untilMs), oldest first. A missing
  // file holds none; an unreadable one gives none and a problem.
  std::vector<Record> Read(std::int64_t sinceMs,
                           std::int64_t untilMs = std::numeric_limits<std::int64_t>::max());

  // The first problem met, as one line, the first time it is asked for;
  // empty afterwards and while there was none.
  std::string TakeProblem();

  const std::string& Path() const { return m_path; }

  // $STATE_DIRECTORY (a systemd unit's StateDirectory=) /history.sqlite, else
  // $XDG_STATE_HOME/horalink/history.sqlite, else ~/.local/state/horalink/...
  static std::string DefaultPath();

 private:
  struct Connection;
  enum class Need { Write, Read };
  bool Open(Need need);
  void Close();
  void Problem(const std::string& text);
  bool MoveAside();

  std::string m_path;
  StoreLimits m_limits;
  std::unique_ptr<Connection> m_db;
  std::string m_problem;
  bool m_problemTaken = false;
};

}  // namespace history
