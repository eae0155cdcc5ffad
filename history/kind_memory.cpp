#include "history/kind_memory.h"

#include <sqlite3.h>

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

}  // namespace

std::optional<KindOnPort> LastKindOnPort(const std::string& path, const std::string& port) {
  ReadOnly file;
  // A missing file stays missing: nothing is remembered yet.
  if (sqlite3_open_v2(path.c_str(), &file.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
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

}  // namespace history
