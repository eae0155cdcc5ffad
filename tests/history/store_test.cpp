// The history file: what goes in comes back, two programs writing at once
// lose nothing, old layouts are brought up to date, old records go (never by
// a wrong clock), readers change nothing, and a damaged file, a read-only
// folder or a full file system never stop a run.

#include "history/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <functional>
#include <sched.h>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using history::Outcome;
using history::Record;
using history::Store;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kYearMs = 365 * kDayMs;
constexpr std::int64_t kBase = 1'781'000'000'000;  // a fixed moment in 2026

Record Precise(std::int64_t timeMs, double offsetMs, Outcome outcome = Outcome::Slewed) {
  Record r;
  r.timeMs = timeMs;
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = "/dev/ttyUSB0";
  r.outcome = outcome;
  r.offsetMs = offsetMs;
  r.boundMs = 2.5;
  r.correctionMs = offsetMs;
  r.durationMs = 1800.25;
  return r;
}

Record Failure(std::int64_t timeMs, std::string cause) {
  Record r;
  r.timeMs = timeMs;
  r.program = "horalink";
  r.mode = "whole-second";
  r.port = "COM1";
  r.outcome = Outcome::Failed;
  r.cause = std::move(cause);
  r.durationMs = 12;
  return r;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int Raw(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

int UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    version = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return version;
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("state/horalink/history.sqlite");
};

TEST_F(StoreTest, RecordsComeBackAsTheyWentInOldestFirst) {
  Record odd = Failure(kBase + 2000, "Couldn't open comm port!");
  odd.port = "/dev/serial/by-id/usb-\"GPS\",'x'";  // quotes and a comma, kept as text
  odd.dryRun = true;
  odd.otherService = true;
  Record query = Precise(kBase + 1000, -0.5, Outcome::Read);
  query.correctionMs.reset();
  query.kind = "nmea";
  const std::vector<Record> written = {Precise(kBase, 12.125), odd, query};

  Store store(path_);
  for (const Record& r : written) ASSERT_TRUE(store.Add(r)) << store.TakeProblem();
  EXPECT_EQ(store.TakeProblem(), "");

  Store reader(path_);
  EXPECT_EQ(reader.Read(0), (std::vector<Record>{written[0], written[2], written[1]}));
  EXPECT_EQ(reader.Read(kBase + 1000, kBase + 2000), std::vector<Record>{written[2]});
  EXPECT_EQ(reader.TakeProblem(), "");
  EXPECT_EQ(UserVersion(path_), history::kSchemaVersion);
}

TEST_F(StoreTest, AMissingFileReadsAsEmptyWithoutAProblem) {
  Store store(path_);
  EXPECT_TRUE(store.Read(0).empty());
  EXPECT_EQ(store.TakeProblem(), "");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(StoreTest, TwoProgramsWritingAtOnceLoseNothing) {
  constexpr int kEach = 300;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // What is tested is the interleaving of two writers, not how long one
      // waits for the other on a loaded machine: the wait is made long enough
      // that only a fault of the writing can lose a record.
      history::StoreLimits patient;
      patient.busyTimeoutMs = 10'000;
      Store store(path_, patient);
      int kept = 0;
      for (int i = 0; i < kEach; ++i) {
        Record r = Precise(kBase + i, i);
        r.program = writer == 0 ? "horalink" : "horalink-sync";
        kept += store.Add(r) ? 1 : 0;
      }
      const std::string problem = store.TakeProblem();
      if (!problem.empty()) std::fprintf(stderr, "writer %d: %s\n", writer, problem.c_str());
      _exit(kept == kEach && problem.empty() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer lost a record";
  }
  Store reader(path_);
  const std::vector<Record> all = reader.Read(0);
  ASSERT_EQ(all.size(), 2u * kEach);
  std::set<std::pair<std::string, double>> seen;
  for (const Record& r : all) seen.insert({r.program, *r.offsetMs});
  EXPECT_EQ(seen.size(), 2u * kEach) << "a record went in twice or was overwritten";
}

TEST_F(StoreTest, AFileOfTheFirstLayoutIsBroughtUpToDateWithItsRecords) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(Raw(db,
                "CREATE TABLE runs (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
                " program TEXT NOT NULL, mode TEXT NOT NULL, port TEXT NOT NULL,"
                " outcome TEXT NOT NULL, offset_ms REAL, cause TEXT NOT NULL DEFAULT '',"
                " duration_ms REAL NOT NULL DEFAULT 0);"
                "INSERT INTO runs (time_ms, program, mode, port, outcome, offset_ms, cause,"
                " duration_ms) VALUES (1000, 'horalink', 'whole-second', 'COM1', 'set', NULL, '', 610),"
                " (2000, 'horalink', 'whole-second', 'COM1', 'failed', NULL, 'Couldn''t open comm port!', 3);"
                "PRAGMA user_version=1;"),
            SQLITE_OK);
  sqlite3_close(db);

  Store store(path_);
  ASSERT_TRUE(store.Add(Precise(3000, 1.5)));
  const std::vector<Record> all = store.Read(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].outcome, Outcome::Set);
  EXPECT_EQ(all[0].kind, "command");
  EXPECT_FALSE(all[0].boundMs.has_value());
  EXPECT_FALSE(all[0].dryRun);
  EXPECT_DOUBLE_EQ(all[0].durationMs, 610);
  EXPECT_EQ(all[1].cause, "Couldn't open comm port!");
  EXPECT_EQ(all[2], Precise(3000, 1.5));
  EXPECT_EQ(UserVersion(path_), history::kSchemaVersion);
  EXPECT_EQ(store.TakeProblem(), "");
}

struct PruneCase {
  std::string label;
  history::StoreLimits limits;
  std::vector<std::int64_t> agesMs;  // of the records before the newest, oldest first
  std::size_t kept;                  // counting the newest
};

class PruneTest : public StoreTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, OldAndSurplusRecordsGoOldestFirst) {
  const PruneCase& c = GetParam();
  Store store(path_, c.limits);
  const std::int64_t newest = kBase + 400 * kDayMs;
  for (const std::int64_t age : c.agesMs) ASSERT_TRUE(store.Add(Precise(newest - age, 1)));
  ASSERT_TRUE(store.Add(Precise(newest, 2)));
  const std::vector<Record> all = store.Read(0);
  ASSERT_EQ(all.size(), c.kept);
  EXPECT_EQ(all.back().timeMs, newest);
  for (const Record& r : all) EXPECT_LE(newest - r.timeMs, c.limits.maxAgeMs);
}

std::vector<std::int64_t> Hourly(int count) {
  std::vector<std::int64_t> ages;
  for (int i = count; i > 0; --i) ages.push_back(i * 3'600'000LL);
  return ages;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PruneTest,
    ::testing::Values(
        PruneCase{"OlderThanAYear", {}, {400 * kDayMs, 367 * kDayMs, 365 * kDayMs, kDayMs}, 3},
        PruneCase{"NothingToPrune", {}, {300 * kDayMs, kDayMs}, 3},
        PruneCase{"BeyondTheCount", {366 * kDayMs, 10, 100}, Hourly(25), 10},
        PruneCase{"AgeAndCountTogether", {2 * kDayMs, 5, 100}, {3 * kDayMs, 5, 4, 3, 2, 1}, 5}),
    [](const auto& test) { return test.param.label; });

TEST_F(StoreTest, ADamagedFileIsMovedAsideAndANewOneStartedReportedOnce) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  const std::string garbage(8192, 'x');
  { std::ofstream(path_, std::ios::binary) << garbage; }

  Store store(path_);
  ASSERT_TRUE(store.Add(Precise(kBase, 1)));
  const std::string problem = store.TakeProblem();
  EXPECT_NE(problem.find("moved aside"), std::string::npos) << problem;
  ASSERT_TRUE(store.Add(Precise(kBase + 1, 2)));
  EXPECT_EQ(store.TakeProblem(), "") << "reported twice";
  EXPECT_EQ(store.Read(0).size(), 2u);

  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.File("state/horalink")))
    if (entry.path().filename().string().starts_with("history.sqlite.damaged-"))
      aside.push_back(entry.path().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Slurp(aside[0]), garbage) << "the damaged file must be kept as it was";
}

// Runs `body` in a child process of its own mount namespace, with a fresh
// tmpfs of `sizeKb` mounted on `folder` (read-only when asked); gives what
// the body returned, or a text starting "skip:" where mounts are not allowed.
std::string WithTmpfs(const std::string& folder, int sizeKb, bool readOnly,
                      const std::function<std::string(const std::string&)>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "skip: no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string result;
    const std::string options = "size=" + std::to_string(sizeKb) + "k";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      result = std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
    } else if (readOnly && mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      result = std::string("skip: cannot make it read-only: ") + std::strerror(errno);
    } else {
      result = body(folder);
    }
    const ssize_t written = write(pipeFds[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

// Three runs' worth of records on a file system that refuses them: the run
// goes on (no throw, no wait), the first failure is reported, the others not.
std::string ThreeRuns(const std::string& path) {
  std::string outcome;
  Store store(path, {366 * kDayMs, 200'000, 100});
  for (int run = 0; run < 3; ++run) {
    const bool kept = store.Add(Precise(kBase + run, run));
    const std::string problem = store.TakeProblem();
    outcome += (kept ? "kept" : "lost") + std::string(problem.empty() ? "" : " reported: " + problem) + "\n";
  }
  return outcome;
}

TEST_F(StoreTest, AReadOnlyFolderLetsTheRunGoOnAndReportsOnce) {
  const std::string result = WithTmpfs(dir_.Path(), 256, true, [](const std::string& folder) {
    return ThreeRuns(folder + "/horalink/history.sqlite");
  });
  if (result.starts_with("skip:")) GTEST_SKIP() << result;
  EXPECT_TRUE(result.starts_with("lost reported: history: cannot make the folder")) << result;
  EXPECT_NE(result.find("Read-only file system"), std::string::npos) << result;
  EXPECT_TRUE(result.ends_with("\nlost\nlost\n")) << result;
}

TEST_F(StoreTest, AFullFileSystemLetsTheRunGoOnAndReportsOnce) {
  const std::string result = WithTmpfs(dir_.Path(), 128, false, [](const std::string& folder) {
    // A file made when there was room, then the disk filled up.
    const std::string path = folder + "/history.sqlite";
    std::string made;
    {
      Store store(path);
      made = store.Add(Precise(kBase - 1, 0)) ? "" : "not made: " + store.TakeProblem();
    }
    std::FILE* filler = std::fopen((folder + "/filler").c_str(), "w");
    const std::string block(4096, 'f');
    while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    if (filler) std::fclose(filler);
    // Records big enough to need new pages.
    std::string outcome;
    Store store(path);
    for (int run = 0; run < 3; ++run) {
      Record r = Precise(kBase + run, run);
      r.cause = std::string(8000, 'c');
      const bool kept = store.Add(r);
      const std::string problem = store.TakeProblem();
      outcome += (kept ? "kept" : "lost") + std::string(problem.empty() ? "" : " reported: " + problem) + "\n";
    }
    return made + outcome;
  });
  if (result.starts_with("skip:")) GTEST_SKIP() << result;
  EXPECT_TRUE(result.starts_with("lost reported: history: ")) << result;
  EXPECT_TRUE(result.find("full") != std::string::npos || result.find("No space left") != std::string::npos)
      << result;
  EXPECT_TRUE(result.ends_with("\nlost\nlost\n")) << result;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct AheadCase {
  std::string label;
  bool reading;  // the run ahead read the GPS clock (and found the computer 5 years ahead)
};

class ClockAheadTest : public StoreTest, public ::testing::WithParamInterface<AheadCase> {};

// A computer whose clock reads five years ahead (a bad real-time clock) runs
// once: the records of the days before are all still there, and so is its own.
TEST_P(ClockAheadTest, NothingEarlierIsLost) {
  Store store(path_);
  std::vector<Record> earlier;
  for (int i = 0; i < 71; ++i) {
    earlier.push_back(i % 10 == 3 ? Failure(kBase + i * 3'600'000LL, "Couldn't open comm port!")
                                  : Precise(kBase + i * 3'600'000LL, 0.5 * i));
    ASSERT_TRUE(store.Add(earlier.back())) << store.TakeProblem();
  }
  const std::int64_t now = kBase + 71 * 3'600'000LL;
  Record ahead = GetParam().reading ? Precise(now + 5 * kYearMs, -5.0 * static_cast<double>(kYearMs), Outcome::Read)
                                    : Failure(now + 5 * kYearMs, "The clock did not answer.");
  ASSERT_TRUE(store.Add(ahead)) << store.TakeProblem();
  // And a later run on a mended clock keeps the one dated ahead.
  ASSERT_TRUE(store.Add(Precise(now + 3'600'000LL, 1)));
  std::vector<Record> all = Store(path_).Read(0);
  std::vector<Record> wanted = earlier;
  wanted.push_back(Precise(now + 3'600'000LL, 1));
  wanted.push_back(ahead);
  EXPECT_EQ(all, wanted);
}

INSTANTIATE_TEST_SUITE_P(Runs, ClockAheadTest,
                         ::testing::Values(AheadCase{"WithAReading", true}, AheadCase{"Failed", false}),
                         [](const auto& test) { return test.param.label; });

// A feed's readings every few seconds never push out the runs that set the
// clock: each program's records, and the feed's, are counted on their own.
TEST_F(StoreTest, TheFeedsReadingsAreCountedApartFromTheRuns) {
  Store store(path_, {366 * kDayMs, 10, 200});
  std::vector<Record> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(Precise(kBase + i * 900'000LL, i));
    ASSERT_TRUE(store.Add(runs.back()));
  }
  Record desktop = Precise(kBase + 3'700'000, 7);
  desktop.program = "horalink";
  ASSERT_TRUE(store.Add(desktop));
  for (int i = 0; i < 40; ++i) {
    Record fed = Precise(kBase + 4'000'000 + i * 4000LL, 0.25, Outcome::Fed);
    fed.mode = "feed";
    fed.correctionMs.reset();
    ASSERT_TRUE(store.Add(fed));
  }
  std::map<std::string, int> counts;
  for (const Record& r : store.Read(0)) ++counts[r.program + " " + r.mode];
  EXPECT_EQ(counts, (std::map<std::string, int>{{"horalink precise", 1}, {"horalink-sync feed", 10},
                                                {"horalink-sync precise", 4}}));
}

// Every program leaves the file whole: the log folded in and gone, so that
// the file alone, copied anywhere, holds every record.
TEST_F(StoreTest, AClosedFileHoldsEverythingWithNoLogBesideIt) {
  {
    Store store(path_);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.Add(Precise(kBase + i, i)));
  }
  EXPECT_EQ(Listing(dir_.File("state/horalink")), std::vector<std::string>{"history.sqlite"});
  const std::string copy = dir_.File("copy.sqlite");
  std::filesystem::copy_file(path_, copy);
  Store reader(copy);
  EXPECT_EQ(reader.Read(0).size(), 3u) << reader.TakeProblem();
}

// Private to the user even in a folder that was there before, log and index too.
TEST_F(StoreTest, TheFileIsPrivateInAFolderThatWasThere) {
  const std::string folder = dir_.File("state/horalink");
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const mode_t old = ::umask(022);
  Store store(path_);
  const bool kept = store.Add(Precise(kBase, 1));
  ::umask(old);
  ASSERT_TRUE(kept) << store.TakeProblem();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path_ + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path_ << suffix;
  }
}

struct ForeignCase {
  std::string label;
  std::function<void(const std::string&)> make;
  std::string problem;  // what the reader says, after the path
};

class ReaderTest : public StoreTest, public ::testing::WithParamInterface<ForeignCase> {};

// A reader given any file leaves it byte for byte as it was, with nothing
// made beside it: it moves nothing aside and upgrades nothing.
TEST_P(ReaderTest, LeavesTheFileAsItWas) {
  const ForeignCase& c = GetParam();
  const std::string folder = dir_.File("state/horalink");
  std::filesystem::create_directories(folder);
  c.make(path_);
  const std::string before = Slurp(path_);
  const std::vector<std::string> names = Listing(folder);

  Store reader(path_);
  const std::vector<Record> records = reader.Read(0);
  const std::string problem = reader.TakeProblem();
  if (c.problem.empty()) {
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(records.empty());
  } else {
    EXPECT_TRUE(problem.starts_with("history: " + path_ + c.problem)) << problem;
    EXPECT_TRUE(records.empty());
  }
  EXPECT_TRUE(Slurp(path_) == before) << "the file was changed";
  EXPECT_EQ(Listing(folder), names);
}

void MakeOtherProgramsDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Raw(db, "PRAGMA journal_mode=DELETE; CREATE TABLE songs (title TEXT); INSERT INTO songs VALUES ('x');");
  sqlite3_close(db);
}

void MakeFirstLayout(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Raw(db,
      "CREATE TABLE runs (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
      " program TEXT NOT NULL, mode TEXT NOT NULL, port TEXT NOT NULL,"
      " outcome TEXT NOT NULL, offset_ms REAL, cause TEXT NOT NULL DEFAULT '',"
      " duration_ms REAL NOT NULL DEFAULT 0);"
      "INSERT INTO runs (time_ms, program, mode, port, outcome) VALUES (1000, 'horalink', 'whole-second', 'COM1', 'set');"
      "PRAGMA user_version=1;");
  sqlite3_close(db);
}

void MakeHistory(const std::string& path) {
  Store store(path);
  store.Add(Precise(kBase, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReaderTest,
    ::testing::Values(ForeignCase{"TextFile", [](const std::string& p) { std::ofstream(p) << "notes\n" << std::string(5000, 'n'); },
                                  " is damaged: "},
                      ForeignCase{"AnotherProgramsDatabase", MakeOtherProgramsDatabase, " is not a history file"},
                      ForeignCase{"TheFirstLayout", MakeFirstLayout, ""},
                      ForeignCase{"AHistory", MakeHistory, ""}),
    [](const auto& test) { return test.param.label; });

// Damage inside a page, which the file's header does not show: the first
// writer finds it, moves the file aside as it was and starts a new one.
TEST_F(StoreTest, DamageInsideAPageIsFoundByTheWriterAndMovedAside) {
  {
    Store store(path_);
    for (int i = 0; i < 400; ++i) {
      Record r = Precise(kBase + i, i);
      r.cause = std::string(40, 'c');
      ASSERT_TRUE(store.Add(r));
    }
  }
  std::string bytes = Slurp(path_);
  constexpr std::size_t kPage = 4096;
  ASSERT_GE(bytes.size(), 8 * kPage);
  // The first leaf of the table (type 0x0D) after page 2, not the newest: a
  // new record goes in at the other end and would never meet it.
  std::size_t page = 2;
  while (page * kPage < bytes.size() && static_cast<unsigned char>(bytes[page * kPage]) != 0x0D) ++page;
  ASSERT_LT((page + 2) * kPage, bytes.size());
  for (std::size_t i = 8; i < 64; ++i) bytes[page * kPage + i] = '\xEE';
  { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }

  Store store(path_);
  ASSERT_TRUE(store.Add(Precise(kBase + 1000, 1)));
  const std::string problem = store.TakeProblem();
  EXPECT_NE(problem.find("was damaged: moved aside to "), std::string::npos) << problem;
  store.Close();
  std::vector<std::string> aside;
  for (const std::string& name : Listing(dir_.File("state/horalink")))
    if (name.starts_with("history.sqlite.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
      aside.push_back(dir_.File("state/horalink/" + name));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(Slurp(aside[0]) == bytes) << "the damaged file must be kept as it was";
  EXPECT_EQ(Store(path_).Read(0), std::vector<Record>{Precise(kBase + 1000, 1)});
}

// An upgrade that fails keeps SQLite's own text across the rollback.
TEST_F(StoreTest, AFailedUpgradeSaysWhy) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // A column of the next layout already there: adding it fails.
  ASSERT_EQ(Raw(db,
                "CREATE TABLE runs (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
                " program TEXT NOT NULL, mode TEXT NOT NULL, port TEXT NOT NULL,"
                " outcome TEXT NOT NULL, offset_ms REAL, cause TEXT NOT NULL DEFAULT '',"
                " duration_ms REAL NOT NULL DEFAULT 0, kind TEXT);"
                "PRAGMA user_version=1;"),
            SQLITE_OK);
  sqlite3_close(db);
  Store store(path_);
  EXPECT_FALSE(store.Add(Precise(kBase, 1)));
  EXPECT_EQ(store.TakeProblem(), "history: " + path_ + ": duplicate column name: kind");
}

// A reader given no file finds the units' files beside the user's own, each
// unit in its own state folder, and shows their runs together, oldest first.
TEST_F(StoreTest, ByDefaultAReaderFindsTheUnitsFiles) {
  const std::string varLib = dir_.File("var/lib");
  const std::string own = dir_.File("home-state/horalink/history.sqlite");
  const std::string sync = varLib + "/horalink-sync/history.sqlite";
  const std::string feed = varLib + "/horalink-feed/history.sqlite";
  Record fed = Precise(kBase + 2, 0.5, Outcome::Fed);
  fed.mode = "feed";
  ASSERT_TRUE(Store(feed).Add(fed));
  ASSERT_TRUE(Store(sync).Add(Precise(kBase + 1, 1)));
  ASSERT_TRUE(Store(own).Add(Precise(kBase + 3, 3)));
  std::filesystem::create_directories(varLib + "/horalink-other");

  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_STATE_HOME", dir_.File("home-state").c_str(), 1);
  const std::vector<std::string> paths = Store::ReadPaths(varLib);
  if (saved) ::setenv("XDG_STATE_HOME", restore.c_str(), 1); else ::unsetenv("XDG_STATE_HOME");

  EXPECT_EQ(paths, (std::vector<std::string>{own, sync, feed}));
  std::string problems;
  EXPECT_EQ(history::ReadAll(paths, 0, problems),
            (std::vector<Record>{Precise(kBase + 1, 1), fed, Precise(kBase + 3, 3)}));
  EXPECT_EQ(problems, "");
}

}  // namespace
