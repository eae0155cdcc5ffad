#include "history/store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <thread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "history/file_uri.h"

namespace history {

namespace {

// The first layout (version 1); kUpgradeToV2 brings a file of it to the current one.
// A new file is made the same way, so there is one path to the current layout.
constexpr const char* kCreateV1 =
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " time_ms INTEGER NOT NULL,"
    " program TEXT NOT NULL,"
    " mode TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " offset_ms REAL,"
    " cause TEXT NOT NULL DEFAULT '',"
    " duration_ms REAL NOT NULL DEFAULT 0)";
constexpr const char* kUpgradeToV2[] = {
    "ALTER TABLE runs ADD COLUMN kind TEXT NOT NULL DEFAULT 'command'",
    "ALTER TABLE runs ADD COLUMN bound_ms REAL",
    "ALTER TABLE runs ADD COLUMN correction_ms REAL",
    "ALTER TABLE runs ADD COLUMN dry_run INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE runs ADD COLUMN other_service INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS runs_by_time ON runs(time_ms)",
};

// Version 3: each program's records, the feed's apart, found newest first.
constexpr const char* kUpgradeToV3 =
    "CREATE INDEX IF NOT EXISTS runs_by_source ON runs(program, mode = 'feed', id)";

// Version 4: the kernel frequency each run left held. A column that an older
// program neither names nor needs: its writes leave it NULL (not known), its
// reads pass it by.
constexpr const char* kUpgradeToV4 = "ALTER TABLE runs ADD COLUMN freq_ppm REAL";

constexpr const char* kInsert =
    "INSERT INTO runs (time_ms, program, mode, port, kind, outcome, offset_ms, bound_ms,"
    " correction_ms, cause, duration_ms, dry_run, other_service, freq_ppm)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The GPS time of the latest reading that was not a failure: the computer's
// time at the run's start plus the offset found.
constexpr const char* kLatestGoodGps =
    "SELECT time_ms + offset_ms FROM runs WHERE offset_ms IS NOT NULL AND outcome <> 'failed'"
    " ORDER BY id DESC LIMIT 1";
constexpr const char* kPruneOld = "DELETE FROM runs WHERE time_ms < ? AND id <> ?";
constexpr const char* kOldestKeptOfSource =
    "SELECT id FROM runs WHERE program = ? AND (mode = 'feed') = ? ORDER BY id DESC LIMIT 1 OFFSET ?";
constexpr const char* kPruneSource = "DELETE FROM runs WHERE program = ? AND (mode = 'feed') = ? AND id < ?";
constexpr const char* kSelect =
    "SELECT time_ms, program, mode, port, kind, outcome, offset_ms, bound_ms, correction_ms,"
    " cause, duration_ms, dry_run, other_service, freq_ppm FROM runs"
    " WHERE time_ms >= ? AND time_ms < ? ORDER BY time_ms, id";
// Older layouts, read as they are: a reader never brings a file up to date.
constexpr const char* kSelectV2 =
    "SELECT time_ms, program, mode, port, kind, outcome, offset_ms, bound_ms, correction_ms,"
    " cause, duration_ms, dry_run, other_service, NULL FROM runs"
    " WHERE time_ms >= ? AND time_ms < ? ORDER BY time_ms, id";
constexpr const char* kSelectV1 =
    "SELECT time_ms, program, mode, port, 'command', outcome, offset_ms, NULL, NULL,"
    " cause, duration_ms, 0, 0, NULL FROM runs"
    " WHERE time_ms >= ? AND time_ms < ? ORDER BY time_ms, id";

// The query that reads a file of layout `version`; a newer layout than this
// program's keeps every column it knows.
const char* SelectFor(int version) {
  if (version < 2) return kSelectV1;
  if (version < 4) return kSelectV2;
  return kSelect;
}

bool Damaged(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int Prepared() const { return m_rc; }
  sqlite3_stmt* get() const { return m_stmt; }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
  void Bind(int index, const std::string& value) {
    sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, std::string_view value) {
    sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, double value) { sqlite3_bind_double(m_stmt, index, value); }
  void Bind(int index, const std::optional<double>& value) {
    if (value) {
      sqlite3_bind_double(m_stmt, index, *value);
    } else {
      sqlite3_bind_null(m_stmt, index);
    }
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_rc;
};

std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::optional<double> Real(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt, column);
}

// Each folder of `path` made when missing, private to the user (a state folder).
bool MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string FirstOf(const char* list) {
  const std::string all(list);
  return all.substr(0, all.find(':'));
}

// The file made private to the user before SQLite makes it with the usual
// mode: its log and index then take the same mode. A file already there,
// or a link planted under its name, is left as it is.
void MakePrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file may have been written between two looks at it.
bool Changed(const struct stat& a, const struct stat& b) {
  return !SameFile(a, b) || a.st_size != b.st_size || a.st_mtim.tv_sec != b.st_mtim.tv_sec ||
         a.st_mtim.tv_nsec != b.st_mtim.tv_nsec || a.st_ctim.tv_sec != b.st_ctim.tv_sec ||
         a.st_ctim.tv_nsec != b.st_ctim.tv_nsec;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// The log is folded into the file and emptied once it holds this many pages.
// A program that opens the file first reads the whole log back, so it must
// stay short; folding it in costs syncs, so not on every run either.
constexpr int kCheckpointFrames = 64;

struct Store::Connection {
  sqlite3* db = nullptr;
  int frames = 0;  // in the log after the last commit
  // The last connection to close folds the log into the file and removes
  // the log and its index, so that the file alone holds everything.
  ~Connection() { sqlite3_close_v2(db); }

  static int CountFrames(void* self, sqlite3*, const char*, int frames) {
    static_cast<Connection*>(self)->frames = frames;
    return SQLITE_OK;
  }

  int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  // SQLite's text, and the system's where it has one ("disk I/O error" alone
  // does not say that the disk is full).
  std::string Error() const {
    std::string text = sqlite3_errmsg(db);
    if (const int err = sqlite3_system_errno(db); err != 0 && (sqlite3_errcode(db) & 0xFF) == SQLITE_IOERR)
      text += std::string(" (") + std::strerror(err) + ")";
    return text;
  }

  // PRAGMA user_version, or -1 with `rc` set.
  int Version(int& rc) {
    Statement query(db, "PRAGMA user_version");
    rc = query.Prepared();
    if (rc != SQLITE_OK) return -1;
    rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return -1;
    rc = SQLITE_OK;
    return sqlite3_column_int(query.get(), 0);
  }
};

Store::Store(std::string path, StoreLimits limits) : m_path(std::move(path)), m_limits(limits) {}

Store::~Store() = default;

std::string Store::DefaultPath() {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state == '/')
    return FirstOf(state) + "/history.sqlite";
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/horalink/history.sqlite";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env == '/') {
    home = env;
  } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
    home = user->pw_dir;
  }
  return home + "/.local/state/horalink/history.sqlite";
}

std::vector<std::string> Store::ReadPaths(const std::string& varLib) {
  std::vector<std::string> paths{DefaultPath()};
  for (const char* unit : {"horalink-sync", "horalink-feed", "horalink"}) {
    const std::string path = varLib + "/" + unit + "/history.sqlite";
    if (std::find(paths.begin(), paths.end(), path) == paths.end() && ::access(path.c_str(), R_OK) == 0)
      paths.push_back(path);
  }
  return paths;
}

std::vector<Record> ReadAll(const std::vector<std::string>& paths, std::int64_t sinceMs, std::string& problems) {
  std::vector<Record> all;
  for (const std::string& path : paths) {
    Store store(path);
    std::vector<Record> records = store.Read(sinceMs);
    all.insert(all.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    if (const std::string problem = store.TakeProblem(); !problem.empty()) problems += problem + "\n";
  }
  std::stable_sort(all.begin(), all.end(), [](const Record& a, const Record& b) { return a.timeMs < b.timeMs; });
  return all;
}

void Store::Problem(const std::string& text) {
  if (m_problem.empty() && !m_problemTaken) m_problem = "history: " + text;
}

std::string Store::TakeProblem() {
  if (m_problem.empty()) return {};
  m_problemTaken = true;
  return std::exchange(m_problem, {});
}

void Store::Close() { m_db.reset(); }

// Renamed with the time, beside the file, with its log and index: whatever
// is in them may still be read by someone who needs it. `fd` is the file the
// writer found damaged: it is moved only while it is still the one under the
// name, and under an exclusive lock on it, so that two writers finding the
// same damage move it once and never the new file the other one started.
bool Store::MoveAside(int fd) {
  Close();
  struct stat found {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Problem(m_path + " is damaged and another program is moving it aside");
    return false;
  }
  if (::fstat(fd, &found) != 0 || ::lstat(m_path.c_str(), &named) != 0 || !SameFile(found, named)) {
    return true;  // already moved aside by another writer: open what is there now
  }
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string aside = m_path + ".damaged-" + stamp;
  if (std::rename(m_path.c_str(), aside.c_str()) != 0) {
    Problem(m_path + " is damaged and could not be moved aside: " + std::strerror(errno));
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    std::rename((m_path + suffix).c_str(), (aside + suffix).c_str());
  }
  Problem(m_path + " was damaged: moved aside to " + aside + ", a new one started");
  return true;
}

bool Store::OpenWriter() {
  if (m_db) return true;
  if (!MakeParents(m_path)) {
    Problem("cannot make the folder of " + m_path + ": " + std::strerror(errno));
    return false;
  }
  // Another program opening the file at the same moment can make a step
  // here fail at once as busy, where SQLite calls no busy handler (the switch
  // to the log, the first read while the other makes the file): tried again
  // within the limit a write waits, so that neither run loses its record.
  const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limits.busyTimeoutMs);
  for (int attempt = 0; attempt < 2; ++attempt) {
    MakePrivateFile(m_path);
    // The file as found, for moving it aside should it be damaged.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct UniqueFd {
      int fd;
      ~UniqueFd() {
        if (fd >= 0) ::close(fd);
      }
    } found{fd};
    auto connection = std::make_unique<Connection>();
    std::string error;
    // The text at the failing call: rolling back or closing clears it.
    auto check = [&](int code) {
      if (code == SQLITE_ROW || code == SQLITE_DONE) code = SQLITE_OK;
      if (code != SQLITE_OK && error.empty())
        error = connection->db ? connection->Error() : sqlite3_errstr(code);
      return code;
    };
    int rc = check(sqlite3_open_v2(m_path.c_str(), &connection->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr));
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(connection->db, 1);
      sqlite3_busy_timeout(connection->db, m_limits.busyTimeoutMs);
      sqlite3_wal_hook(connection->db, &Connection::CountFrames, connection.get());
      rc = check(connection->Exec("PRAGMA journal_mode=WAL"));
      if (rc == SQLITE_OK) rc = check(connection->Exec("PRAGMA synchronous=NORMAL"));
    }
    if (rc == SQLITE_OK && !m_checked) {
      // Damage inside a page is found by nothing else until a query meets it.
      // Read as any reader reads, so that nobody's write waits on it.
      Statement quick(connection->db, "PRAGMA quick_check(1)");
      rc = check(quick.Prepared());
      if (rc == SQLITE_OK) rc = check(sqlite3_step(quick.get()));
      if (rc == SQLITE_OK && Text(quick.get(), 0) != "ok") {
        rc = SQLITE_CORRUPT;
        error = Text(quick.get(), 0);
      }
    }
    int version = 0;
    // The write lock, held across the upgrade: another program may be making
    // or upgrading the file at the same moment.
    if (rc == SQLITE_OK) rc = check(connection->Exec("BEGIN IMMEDIATE"));
    if (rc == SQLITE_OK) version = connection->Version(rc);
    check(rc);
    if (rc == SQLITE_OK && version < 1) rc = check(connection->Exec(kCreateV1));
    if (rc == SQLITE_OK && version < 2) {
      for (const char* step : kUpgradeToV2) {
        if (rc == SQLITE_OK) rc = check(connection->Exec(step));
      }
    }
    if (rc == SQLITE_OK && version < 3) rc = check(connection->Exec(kUpgradeToV3));
    if (rc == SQLITE_OK && version < 4) rc = check(connection->Exec(kUpgradeToV4));
    if (rc == SQLITE_OK && version < kSchemaVersion)
      rc = check(connection->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()));
    if (rc == SQLITE_OK) rc = check(connection->Exec("COMMIT"));
    if (rc == SQLITE_OK) {
      m_checked = true;
      m_db = std::move(connection);
      return true;
    }
    if (connection->db && !sqlite3_get_autocommit(connection->db)) connection->Exec("ROLLBACK");
    if ((rc & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < busyUntil) {
      connection.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --attempt;  // not a damaged file's second chance
      continue;
    }
    if (Damaged(rc) && attempt == 0 && found.fd >= 0) {
      connection.reset();
      if (MoveAside(found.fd)) continue;
      return false;
    }
    Problem(m_path + ": " + error);
    return false;
  }
  return false;
}

// Opened read-only: nothing is made, upgraded or switched. `immutable`
// while no writer has the file open (no log beside it): SQLite then makes no
// log and no index beside the file either; Read makes sure nobody wrote
// while it read.
std::unique_ptr<Store::Connection> Store::OpenReader(bool immutable) {
  auto connection = std::make_unique<Connection>();
  const std::string uri = detail::FileUri(m_path) + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
  int rc = sqlite3_open_v2(uri.c_str(), &connection->db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(connection->db, 1);
    sqlite3_busy_timeout(connection->db, m_limits.busyTimeoutMs);
    return connection;
  }
  Problem(m_path + ": " + (connection->db ? connection->Error() : sqlite3_errstr(rc)));
  return nullptr;
}

int Store::Prune(const Record& record, std::int64_t id, std::string& error) {
  Connection& c = *m_db;
  int rc = SQLITE_OK;
  auto check = [&](int code) {
    if (code == SQLITE_ROW || code == SQLITE_DONE) code = SQLITE_OK;
    if (code != SQLITE_OK && error.empty()) error = c.Error();
    rc = code;
    return code;
  };
  // By age: only from a time the GPS gave, and never from later than the
  // computer's clock says now (a receiver's wrong date cannot empty the file).
  std::optional<std::int64_t> reference;
  {
    Statement latest(c.db, kLatestGoodGps);
    if (check(latest.Prepared()) != SQLITE_OK) return rc;
    const int step = sqlite3_step(latest.get());
    if (step == SQLITE_ROW && sqlite3_column_type(latest.get(), 0) != SQLITE_NULL) {
      reference = std::min(static_cast<std::int64_t>(sqlite3_column_double(latest.get(), 0)), record.timeMs);
    } else if (check(step) != SQLITE_OK) {
      return rc;
    }
  }
  if (reference && *reference > std::numeric_limits<std::int64_t>::min() + m_limits.maxAgeMs) {
    Statement prune(c.db, kPruneOld);
    if (check(prune.Prepared()) != SQLITE_OK) return rc;
    prune.Bind(1, *reference - m_limits.maxAgeMs);
    prune.Bind(2, id);
    if (check(sqlite3_step(prune.get())) != SQLITE_OK) return rc;
  }
  // By count: this program's records of this kind alone.
  if (m_limits.maxRecords < 1) return rc;
  const std::int64_t feed = record.mode == "feed" ? 1 : 0;
  std::optional<std::int64_t> oldestKept;
  {
    Statement oldest(c.db, kOldestKeptOfSource);
    if (check(oldest.Prepared()) != SQLITE_OK) return rc;
    oldest.Bind(1, record.program);
    oldest.Bind(2, feed);
    oldest.Bind(3, m_limits.maxRecords - 1);
    const int step = sqlite3_step(oldest.get());
    if (step == SQLITE_ROW) {
      oldestKept = sqlite3_column_int64(oldest.get(), 0);
    } else if (check(step) != SQLITE_OK) {
      return rc;
    }
  }
  if (!oldestKept) return rc;
  Statement prune(c.db, kPruneSource);
  if (check(prune.Prepared()) != SQLITE_OK) return rc;
  prune.Bind(1, record.program);
  prune.Bind(2, feed);
  prune.Bind(3, *oldestKept);
  return check(sqlite3_step(prune.get()));
}

bool Store::Add(const Record& record) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!OpenWriter()) return false;
    Connection& c = *m_db;
    std::string error;
    // The text at the failing call: finalising or rolling back clears it.
    auto check = [&](int code) {
      if (code == SQLITE_DONE) code = SQLITE_OK;
      if (code != SQLITE_OK && error.empty()) error = c.Error();
      return code;
    };
    int rc = check(c.Exec("BEGIN IMMEDIATE"));
    if (rc == SQLITE_OK) {
      Statement insert(c.db, kInsert);
      rc = check(insert.Prepared());
      if (rc == SQLITE_OK) {
        insert.Bind(1, record.timeMs);
        insert.Bind(2, record.program);
        insert.Bind(3, record.mode);
        insert.Bind(4, record.port);
        insert.Bind(5, record.kind);
        insert.Bind(6, OutcomeName(record.outcome));
        insert.Bind(7, record.offsetMs);
        insert.Bind(8, record.boundMs);
        insert.Bind(9, record.correctionMs);
        insert.Bind(10, record.cause);
        insert.Bind(11, record.durationMs);
        insert.Bind(12, std::int64_t{record.dryRun});
        insert.Bind(13, std::int64_t{record.otherService});
        // Only a number: no kernel holds an infinite frequency.
        insert.Bind(14, record.freqPpm && std::isfinite(*record.freqPpm) ? record.freqPpm : std::nullopt);
        rc = check(sqlite3_step(insert.get()));
      }
    }
    if (rc == SQLITE_OK) {
      rc = Prune(record, sqlite3_last_insert_rowid(c.db), error);
    }
    if (rc == SQLITE_OK) rc = check(c.Exec("COMMIT"));
    if (rc == SQLITE_OK) {
      // Emptied rather than only copied back: across programs SQLite cannot
      // tell how much of a log was copied, so only an empty one stays short.
      // Busy (another program is reading): left for a later run.
      // Never waited for, and never in another program's way for long: the
      // pages are copied back first without stopping writers, and the log is
      // emptied only when nobody else is at it that moment.
      if (c.frames >= kCheckpointFrames) {
        sqlite3_wal_checkpoint_v2(c.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_busy_timeout(c.db, 0);
        sqlite3_wal_checkpoint_v2(c.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(c.db, m_limits.busyTimeoutMs);
      }
      return true;
    }
    c.Exec("ROLLBACK");
    if (Damaged(rc) && attempt == 0) {
      // Found while writing: checked again from the start, under the lock.
      m_checked = false;
      Close();
      continue;
    }
    Problem(m_path + ": record not kept: " + error);
    // A full disk or a file made read-only may mend; the next run opens afresh.
    Close();
    return false;
  }
  return false;
}

namespace {

std::vector<Record> Select(sqlite3* db, int version, std::int64_t sinceMs, std::int64_t untilMs, int& rc) {
  std::vector<Record> records;
  Statement select(db, SelectFor(version));
  rc = select.Prepared();
  if (rc != SQLITE_OK) return records;
  select.Bind(1, sinceMs);
  select.Bind(2, untilMs);
  sqlite3_stmt* s = select.get();
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Record r;
    r.timeMs = sqlite3_column_int64(s, 0);
    r.program = Text(s, 1);
    r.mode = Text(s, 2);
    r.port = Text(s, 3);
    r.kind = Text(s, 4);
    r.outcome = OutcomeNamed(Text(s, 5)).value_or(Outcome::Failed);
    r.offsetMs = Real(s, 6);
    r.boundMs = Real(s, 7);
    r.correctionMs = Real(s, 8);
    r.cause = Text(s, 9);
    r.durationMs = sqlite3_column_double(s, 10);
    r.dryRun = sqlite3_column_int(s, 11) != 0;
    r.otherService = sqlite3_column_int(s, 12) != 0;
    r.freqPpm = Real(s, 13);
    records.push_back(std::move(r));
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  return records;
}

// Whether the file holds the runs table: another program's database does not.
bool HoldsRuns(sqlite3* db, int& rc) {
  Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'runs'");
  rc = query.Prepared();
  if (rc != SQLITE_OK) return false;
  rc = sqlite3_step(query.get());
  const bool holds = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
  return holds;
}

}  // namespace

std::vector<Record> Store::Read(std::int64_t sinceMs, std::int64_t untilMs) {
  int rc = SQLITE_OK;
  if (m_db) {
    // This program writes the file too: its own connection sees its writes.
    std::vector<Record> records = Select(m_db->db, kSchemaVersion, sinceMs, untilMs, rc);
    if (rc == SQLITE_OK) return records;
    Problem(m_path + ": " + m_db->Error());
    return {};
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat before {};
    if (::stat(m_path.c_str(), &before) != 0) {
      if (errno != ENOENT) Problem(m_path + ": " + std::strerror(errno));
      return {};  // no file yet: nothing to read, nothing wrong
    }
    if (before.st_size == 0) return {};  // made by a writer this moment, or never written
    const bool immutable = attempt == 0 && !Exists(m_path + "-wal");
    const std::unique_ptr<Connection> reader = OpenReader(immutable);
    if (!reader) return {};
    std::vector<Record> records;
    const bool runs = HoldsRuns(reader->db, rc);
    int version = rc == SQLITE_OK ? reader->Version(rc) : 0;
    if (rc == SQLITE_OK && !runs) {
      Problem(m_path + " is not a history file");
      return {};
    }
    if (rc == SQLITE_OK) records = Select(reader->db, version, sinceMs, untilMs, rc);
    if (rc != SQLITE_OK) {
      // A reader reports damage and leaves the file to a writer.
      Problem(m_path + (Damaged(rc) ? " is damaged: " : ": ") + reader->Error());
      return {};
    }
    if (immutable) {
      // Read without the locks: a writer that came meanwhile means reading again with them.
      struct stat after {};
      if (::stat(m_path.c_str(), &after) != 0 || Changed(before, after) || Exists(m_path + "-wal")) continue;
    }
    return records;
  }
  return {};
}

}  // namespace history
