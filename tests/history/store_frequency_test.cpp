// The kernel frequency each run left held, in the history file: kept and
// given back (unknown stays unknown), a file of the layout before it read as
// it is and brought up to date in place by a writer, and files of other
// versions read and written by programs of either age without harm.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "history/store.h"
#include "temp_dir.h"

namespace {

using history::Outcome;
using history::Record;
using history::Store;

constexpr std::int64_t kBase = 1'781'000'000'000;  // a fixed moment in 2026

Record Held(std::int64_t timeMs, std::optional<double> freqPpm) {
  Record r;
  r.timeMs = timeMs;
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = "/dev/ttyUSB0";
  r.outcome = Outcome::Slewed;
  r.offsetMs = 0.75;
  r.boundMs = 1.5;
  r.correctionMs = 0.75;
  r.durationMs = 1700;
  r.freqPpm = freqPpm;
  return r;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `sql` on the file as another program would; SQLite's text on failure.
std::string Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  char* message = nullptr;
  std::string error;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    error = message ? message : "failed";
  sqlite3_free(message);
  sqlite3_close(db);
  return error;
}

// The first row's first column of `sql` as text ("NULL" for none).
std::string Scalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::string value = "(error)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(s, 0);
    value = text ? reinterpret_cast<const char*>(text) : "NULL";
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return value;
}

// A file as the program before the held frequency left it (layout 3), with
// one run a minute before kBase.
void MakeLayoutThree(const std::string& path) {
  const std::string error = Exec(
      path,
      "CREATE TABLE runs (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
      " program TEXT NOT NULL, mode TEXT NOT NULL, port TEXT NOT NULL,"
      " outcome TEXT NOT NULL, offset_ms REAL, cause TEXT NOT NULL DEFAULT '',"
      " duration_ms REAL NOT NULL DEFAULT 0, kind TEXT NOT NULL DEFAULT 'command',"
      " bound_ms REAL, correction_ms REAL, dry_run INTEGER NOT NULL DEFAULT 0,"
      " other_service INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX runs_by_time ON runs(time_ms);"
      "CREATE INDEX runs_by_source ON runs(program, mode = 'feed', id);"
      "INSERT INTO runs (time_ms, program, mode, port, kind, outcome, offset_ms, bound_ms,"
      " correction_ms, duration_ms) VALUES (" + std::to_string(kBase - 60'000) + ", 'horalink-sync', 'precise', '/dev/ttyUSB0', 'nmea',"
      " 'slewed', 2.5, 1.25, 2.5, 1800);"
      "PRAGMA user_version=3;");
  ASSERT_EQ(error, "");
}

class StoreFrequencyTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("history.sqlite");
};

TEST_F(StoreFrequencyTest, TheHeldFrequencyComesBackAndAnUnknownOneStaysUnknown) {
  const std::vector<Record> written = {Held(kBase, 20.3125), Held(kBase + 1000, std::nullopt),
                                       Held(kBase + 2000, -499.875), Held(kBase + 3000, 0.0)};
  {
    Store store(path_);
    for (const Record& r : written) ASSERT_TRUE(store.Add(r)) << store.TakeProblem();
    // No number is no frequency known: kept as unknown, the run kept too.
    ASSERT_TRUE(store.Add(Held(kBase + 4000, std::numeric_limits<double>::infinity())));
    EXPECT_EQ(store.Read(kBase + 4000).at(0).freqPpm, std::nullopt);
    ASSERT_EQ(Exec(path_, "DELETE FROM runs WHERE time_ms = " + std::to_string(kBase + 4000)), "");
    // The writer's own reading, before it closes.
    EXPECT_EQ(store.Read(0), written);
  }
  Store reader(path_);
  EXPECT_EQ(reader.Read(0), written);
  EXPECT_EQ(reader.TakeProblem(), "");
  // Unknown is NULL, never a zero that would read as "nothing held".
  EXPECT_EQ(Scalar(path_, "SELECT freq_ppm FROM runs WHERE time_ms = " + std::to_string(kBase + 1000)), "NULL");
  EXPECT_EQ(Scalar(path_, "PRAGMA user_version"), std::to_string(history::kSchemaVersion));
  EXPECT_EQ(history::kSchemaVersion, 4);
}

TEST_F(StoreFrequencyTest, AFileOfTheLayoutBeforeIsReadAsItIsAndBroughtUpToDateByAWriter) {
  MakeLayoutThree(path_);
  const std::string before = Slurp(path_);

  Store reader(path_);
  const std::vector<Record> old = reader.Read(0);
  EXPECT_EQ(reader.TakeProblem(), "");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].kind, "nmea");
  EXPECT_EQ(old[0].boundMs, 1.25);
  EXPECT_FALSE(old[0].freqPpm.has_value());
  EXPECT_TRUE(Slurp(path_) == before) << "a reader changed the file";

  Store writer(path_);
  ASSERT_TRUE(writer.Add(Held(kBase, 12.5))) << writer.TakeProblem();
  writer.Close();
  EXPECT_EQ(Scalar(path_, "PRAGMA user_version"), "4");
  const std::vector<Record> all = Store(path_).Read(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], old[0]);
  EXPECT_EQ(all[1], Held(kBase, 12.5));
}

// The program before this one names its columns: it reads a file of this
// layout, and writes into it, as it always did; what it writes holds no
// frequency, and this program reads that as unknown.
TEST_F(StoreFrequencyTest, TheProgramBeforeReadsAndWritesThisLayoutAsBefore) {
  {
    Store store(path_);
    ASSERT_TRUE(store.Add(Held(kBase, 7.25)));
  }
  EXPECT_EQ(Exec(path_,
                 "INSERT INTO runs (time_ms, program, mode, port, kind, outcome, offset_ms, bound_ms,"
                 " correction_ms, cause, duration_ms, dry_run, other_service)"
                 " VALUES (" + std::to_string(kBase + 1000) +
                     ", 'horalink', 'precise', 'COM1', 'command', 'slewed', 1, 2, 1, '', 1500, 0, 0)"),
            "");
  EXPECT_EQ(Scalar(path_,
                   "SELECT count(*) FROM (SELECT time_ms, program, mode, port, kind, outcome, offset_ms,"
                   " bound_ms, correction_ms, cause, duration_ms, dry_run, other_service FROM runs"
                   " WHERE time_ms >= 0 AND time_ms < 9223372036854775807 ORDER BY time_ms, id)"),
            "2");
  // Its writer leaves a newer version alone (it upgrades only what is older).
  EXPECT_EQ(Scalar(path_, "PRAGMA user_version"), "4");
  const std::vector<Record> all = Store(path_).Read(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].freqPpm, 7.25);
  EXPECT_FALSE(all[1].freqPpm.has_value());
}

// A file that a later program has given a column more: read by the columns
// this one knows, written into without touching its version.
TEST_F(StoreFrequencyTest, ALaterLayoutIsReadAndWrittenByTheColumnsThisProgramKnows) {
  {
    Store store(path_);
    ASSERT_TRUE(store.Add(Held(kBase, -3.125)));
  }
  ASSERT_EQ(Exec(path_, "ALTER TABLE runs ADD COLUMN later TEXT; PRAGMA user_version=5;"), "");
  {
    Store reader(path_);
    EXPECT_EQ(reader.Read(0), std::vector<Record>{Held(kBase, -3.125)});
    EXPECT_EQ(reader.TakeProblem(), "");
  }
  Store writer(path_);
  ASSERT_TRUE(writer.Add(Held(kBase + 1000, 4.0))) << writer.TakeProblem();
  writer.Close();
  EXPECT_EQ(Scalar(path_, "PRAGMA user_version"), "5");
  EXPECT_EQ(Store(path_).Read(0), (std::vector<Record>{Held(kBase, -3.125), Held(kBase + 1000, 4.0)}));
}

}  // namespace
