// The history file: one SQLite database of runs (record.h), shared by the
// desktop program, horalink-sync and any reader at once (write-ahead log).
//
// A run never waits on it and never fails because of it. Every call gives up
// after a short busy time-out and reports what went wrong instead of
// throwing; the first problem is kept for the program to show once
// (TakeProblem), later ones are dropped.
//
// Only a writer (Add) changes anything: it makes the file (mode 0600), checks
// it once (PRAGMA quick_check) and brings its layout up to date; a damaged
// file is renamed aside under the writer's lock (never deleted) and a new one
// started. A reader (Read, with no write before it) opens the file read-only
// and leaves it as it found it, whatever it holds. The file is left whole
// (its log folded in, no -wal or -shm) when the last program closes it.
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
// Version 2 had no index by program. Version 3 had no held frequency.
// A program reads a newer layout by the columns it knows, and writes into it
// without touching its version.
inline constexpr int kSchemaVersion = 4;

// Pruning never goes by the computer's clock, which may be years off (the
// case the program is for): the age of a record is counted back from the GPS
// time of the latest good reading, and a record dated ahead of it stays.
struct StoreLimits {
  std::int64_t maxAgeMs = 366LL * 24 * 3600 * 1000;  // older records are pruned...
  // ...and each program's oldest beyond this many, the feed's readings
  // counted apart from its other runs, so that a feed cannot crowd out the
  // runs the drift is worked out from.
  std::int64_t maxRecords = 200'000;
  int busyTimeoutMs = 200;  // the longest a call waits for another program's write
};

// The records of every file in `paths` from `sinceMs` on, oldest first; each
// file's problem on a line of `problems`.
std::vector<Record> ReadAll(const std::vector<std::string>& paths, std::int64_t sinceMs, std::string& problems);

class Store {
 public:
  explicit Store(std::string path, StoreLimits limits = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds the record and prunes what is out of the limits; creates the file and
  // its folder when missing. False when the record could not be kept.
  bool Add(const Record& record);

  // Closes the file, folding its log in when no other program has it open.
  // Also done by the destructor; the next call opens it again.
  void Close();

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

  // What a reader shows when given no file: DefaultPath(), then the units'
  // files under `varLib` that this user may read (horalink-sync@'s,
  // horalink-feed@'s, and the one both units shared before).
  static std::vector<std::string> ReadPaths(const std::string& varLib = "/var/lib");

 private:
  struct Connection;
  bool OpenWriter();
  std::unique_ptr<Connection> OpenReader(bool immutable);
  void Problem(const std::string& text);
  bool MoveAside(int fd);
  int Prune(const Record& record, std::int64_t id, std::string& error);

  std::string m_path;
  StoreLimits m_limits;
  std::unique_ptr<Connection> m_db;  // a writer's, once it has written
  bool m_checked = false;            // the file was checked for damage
  std::string m_problem;
  bool m_problemTaken = false;
};

}  // namespace history
