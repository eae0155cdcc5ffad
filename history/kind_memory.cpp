#include "history/kind_memory.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "history/file_uri.h"
#include "history/record.h"

namespace history {

namespace {

constexpr const char* kLastKind =
    "SELECT kind, outcome FROM runs WHERE port = ? AND kind IN ('command', 'nmea')"
    " ORDER BY id DESC LIMIT 1";

// A read-only connection, closed however the look-up ends.
struct ReadOnly {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  ~ReadOnly() {
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
};

std::string Column(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}


bool Changed(const struct stat& a, const struct stat& b) {
  return a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_size != b.st_size ||
         a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec ||
         a.st_ctim.tv_sec != b.st_ctim.tv_sec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::optional<KindOnPort> LastKind(const std::string& path, const std::string& port, bool immutable) {
  ReadOnly file;
  const std::string uri = detail::FileUri(path) + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
  if (sqlite3_open_v2(uri.c_str(), &file.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  sqlite3_busy_timeout(file.db, 200);
  if (sqlite3_prepare_v2(file.db, kLastKind, -1, &file.statement, nullptr) != SQLITE_OK ||
      sqlite3_bind_text(file.statement, 1, port.c_str(), static_cast<int>(port.size()), SQLITE_TRANSIENT) !=
          SQLITE_OK ||
      sqlite3_step(file.statement) != SQLITE_ROW) {
    return std::nullopt;
  }
  KindOnPort found;
  found.kind = Column(file.statement, 0);
  found.failed = OutcomeNamed(Column(file.statement, 1)) == Outcome::Failed;
  return found;
}

}  // namespace

// While no writer has the file open (no log beside it) it is read as
// immutable: a reader that opened it plainly would make a log and its index
// that, being read-only, it could not remove, and leave them beside the file.
// A writer that came meanwhile means reading again, with the locks.
std::optional<KindOnPort> LastKindOnPort(const std::string& path, const std::string& port) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat before {};
    // A missing file stays missing: nothing is remembered yet.
    if (::stat(path.c_str(), &before) != 0 || before.st_size == 0) return std::nullopt;
    const bool immutable = attempt == 0 && !Exists(path + "-wal");
    std::optional<KindOnPort> found = LastKind(path, port, immutable);
    if (immutable) {
      struct stat after {};
      if (::stat(path.c_str(), &after) != 0 || Changed(before, after) || Exists(path + "-wal")) continue;
    }
    return found;
  }
  return std::nullopt;
}

}  // namespace history
