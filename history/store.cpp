#include "history/store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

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

constexpr const char* kInsert =
    "INSERT INTO runs (time_ms, program, mode, port, kind, outcome, offset_ms, bound_ms,"
    " correction_ms, cause, duration_ms, dry_run, other_service)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kPruneOld = "DELETE FROM runs WHERE time_ms < ?";
constexpr const char* kPruneMany = "DELETE FROM runs WHERE id <= (SELECT max(id) FROM runs) - ?";
constexpr const char* kSelect =
    "SELECT time_ms, program, mode, port, kind, outcome, offset_ms, bound_ms, correction_ms,"
    " cause, duration_ms, dry_run, other_service FROM runs"
    " WHERE time_ms >= ? AND time_ms < ? ORDER BY time_ms, id";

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

}  // namespace

// The log is folded into the file and emptied once it holds this many pages.
// A program that opens the file first reads the whole log back, so it must
// stay short; folding it in costs syncs, so not on every run either.
constexpr int kCheckpointFrames = 64;

struct Store::Connection {
  sqlite3* db = nullptr;
  int frames = 0;  // in the log after the last commit
  ~Connection() { sqlite3_close_v2(db); }

  static int CountFrames(void* self, sqlite3*, const char*, int frames) {
    static_cast<Connection*>(self)->frames = frames;
    return SQLITE_OK;
  }

  int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  std::string Error() const { return sqlite3_errmsg(db); }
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
// is in them may still be read by someone who needs it.
bool Store::MoveAside() {
  Close();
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

bool Store::Open(Need need) {
  if (m_db) return true;
  if (need == Need::Write && !MakeParents(m_path)) {
    Problem("cannot make the folder of " + m_path + ": " + std::strerror(errno));
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto connection = std::make_unique<Connection>();
    const int flags = need == Need::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                          : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(m_path.c_str(), &connection->db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(connection->db, 1);
      sqlite3_busy_timeout(connection->db, m_limits.busyTimeoutMs);
      // Closing the last connection would otherwise checkpoint the log into
      // the file, with its syncs, on every run's way out.
      sqlite3_db_config(connection->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_wal_hook(connection->db, &Connection::CountFrames, connection.get());
      rc = connection->Exec("PRAGMA journal_mode=WAL");
      if (rc == SQLITE_OK) rc = connection->Exec("PRAGMA synchronous=NORMAL");
    }
    int version = 0;
    if (rc == SQLITE_OK) {
      Statement query(connection->db, "PRAGMA user_version");
      rc = query.Prepared();
      if (rc == SQLITE_OK) {
        rc = sqlite3_step(query.get());
        if (rc == SQLITE_ROW) {
          version = sqlite3_column_int(query.get(), 0);
          rc = SQLITE_OK;
        }
      }
    }
    if (rc == SQLITE_OK && version < kSchemaVersion) {
      // Another program may be making or upgrading it at the same moment:
      // asked again inside the write lock.
      rc = connection->Exec("BEGIN IMMEDIATE");
      if (rc == SQLITE_OK) {
        Statement again(connection->db, "PRAGMA user_version");
        rc = again.Prepared();
        if (rc == SQLITE_OK && sqlite3_step(again.get()) == SQLITE_ROW) {
          version = sqlite3_column_int(again.get(), 0);
        }
      }
      if (rc == SQLITE_OK && version < 1) rc = connection->Exec(kCreateV1);
      if (rc == SQLITE_OK && version < 2) {
        for (const char* step : kUpgradeToV2) {
          if (rc == SQLITE_OK) rc = connection->Exec(step);
        }
      }
      if (rc == SQLITE_OK && version < kSchemaVersion) rc = connection->Exec("PRAGMA user_version=2");
      if (rc == SQLITE_OK) {
        rc = connection->Exec("COMMIT");
      } else {
        connection->Exec("ROLLBACK");
      }
    }
    if (rc == SQLITE_OK) {
      m_db = std::move(connection);
      return true;
    }
    if (Damaged(rc) && attempt == 0) {
      connection.reset();
      if (MoveAside() && need == Need::Write) continue;
      return false;
    }
    if ((rc & 0xFF) == SQLITE_CANTOPEN && need == Need::Read && ::access(m_path.c_str(), F_OK) != 0) {
      return false;  // no file yet: nothing to read, nothing wrong
    }
    Problem(m_path + ": " + (connection->db ? connection->Error() : sqlite3_errstr(rc)));
    return false;
  }
  return false;
}

bool Store::Add(const Record& record) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Open(Need::Write)) return false;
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
        rc = check(sqlite3_step(insert.get()));
      }
    }
    if (rc == SQLITE_OK) {
      Statement prune(c.db, kPruneOld);
      rc = check(prune.Prepared());
      prune.Bind(1, record.timeMs - m_limits.maxAgeMs);
      if (rc == SQLITE_OK) rc = check(sqlite3_step(prune.get()));
    }
    if (rc == SQLITE_OK) {
      Statement prune(c.db, kPruneMany);
      rc = check(prune.Prepared());
      prune.Bind(1, m_limits.maxRecords);
      if (rc == SQLITE_OK) rc = check(sqlite3_step(prune.get()));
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
      if (MoveAside()) continue;
      return false;
    }
    Problem(m_path + ": record not kept: " + error);
    // A full disk or a file made read-only may mend; the next run opens afresh.
    Close();
    return false;
  }
  return false;
}

std::vector<Record> Store::Read(std::int64_t sinceMs, std::int64_t untilMs) {
  std::vector<Record> records;
  if (!Open(Need::Read)) return records;
  Statement select(m_db->db, kSelect);
  int rc = select.Prepared();
  if (rc == SQLITE_OK) {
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
      records.push_back(std::move(r));
    }
  }
  if (rc != SQLITE_DONE) {
    Problem(m_path + ": " + m_db->Error());
    records.clear();
  }
  return records;
}

}  // namespace history
