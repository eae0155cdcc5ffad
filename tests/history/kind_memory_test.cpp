// What the history remembers of a port for the next run: the kind the latest
// run on it named, in the order the runs were added (not by their times),
// read without touching the file.

#include "history/kind_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "history/store.h"
#include "temp_dir.h"

namespace {

using history::Outcome;

// Each test builds a history file in a temporary folder, asks history::LastKindOnPort about
// /dev/ttyUSB0, and then checks the folder as well as the answer. The table-driven test adds a
// case's runs through a Store, lets the Store go out of scope, and compares size and modification
// time around the look-up. Two plain tests cover a file whose writer is still open and a file that
// is not a database.
struct PastRun {
  std::int64_t timeMs;
  const char* port;
  const char* kind;
  Outcome outcome;
};

struct KindCase {
  const char* name;
  std::vector<PastRun> runs;
  std::optional<std::string> kind;  // for /dev/ttyUSB0
  // Belongs to the run that named the kind, not to the last run on the port, and is compared only
  // where a kind is expected.
  bool failed;
};

constexpr std::int64_t kBase = 1'781'000'000'000;

class KindMemoryTest : public ::testing::TestWithParam<KindCase> {
 protected:
  // GoogleTest builds a new fixture for each case, so the listing below sees only what that case
  // made.
  TempDir dir_;
};

TEST_P(KindMemoryTest, GivesTheLatestKindNamedForThePort) {
  const KindCase& c = GetParam();
  const std::string path = dir_.File("history.sqlite");
  {
    // The Store must be destroyed before the first stat; otherwise its closing could change the
    // file between the two measurements.
    history::Store store(path);
    for (const PastRun& run : c.runs) {
      history::Record record;
      record.timeMs = run.timeMs;
      record.program = "horalink-sync";
      record.mode = "whole-second";
      record.port = run.port;
      record.kind = run.kind;
      record.outcome = run.outcome;
      ASSERT_TRUE(store.Add(record)) << store.TakeProblem();
    }
  }
  struct stat before {};
  // In the case without a file this stat fails, and the one after the look-up must fail too:
  // asking must not create the file.
  const bool existed = ::stat(path.c_str(), &before) == 0;
  const std::optional<history::KindOnPort> found = history::LastKindOnPort(path, "/dev/ttyUSB0");
  // Asserted rather than expected, because the next block dereferences c.kind whenever found holds
  // a value.
  ASSERT_EQ(found.has_value(), c.kind.has_value()) << c.name;
  if (found) {
    EXPECT_EQ(found->kind, *c.kind) << c.name;
    EXPECT_EQ(found->failed, c.failed) << c.name;
  }
  struct stat after {};
  EXPECT_EQ(::stat(path.c_str(), &after) == 0, existed) << c.name;
  if (existed) {
    EXPECT_EQ(after.st_size, before.st_size) << c.name;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.name;
    // A rewrite within the same second would leave tv_sec equal, so the nanoseconds are compared
    // too.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"history.sqlite"}) << c.name << ": no log or index made beside it";
  }
}

// A writer that has the file open (its log beside it): the look-up reads
// through the log, and the writer, closing last, leaves the file alone.
TEST(KindMemory, AFileAWriterHasOpenIsReadWithItsLogAndLeftWholeByTheWriter) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite");
  {
    history::Store store(path);
    history::Record record;
    record.timeMs = kBase;
    record.program = "horalink";
    record.mode = "whole-second";
    record.port = "/dev/ttyUSB0";
    record.kind = "nmea";
    record.outcome = Outcome::Set;
    ASSERT_TRUE(store.Add(record)) << store.TakeProblem();
    // Only the kind changes and timeMs stays the same, so the order of adding alone tells the two
    // records apart.
    record.kind = "command";
    ASSERT_TRUE(store.Add(record)) << store.TakeProblem();
    const std::optional<history::KindOnPort> found = history::LastKindOnPort(path, "/dev/ttyUSB0");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, "command");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"history.sqlite"});
}

// A kind of "unknown" names nothing: after "command" with Set and then "unknown" with Failed, the
// answer is still "command", with failed false.
INSTANTIATE_TEST_SUITE_P(
    Runs, KindMemoryTest,
    ::testing::Values(
        KindCase{"no file", {}, std::nullopt, false},
        KindCase{"other ports only", {{kBase, "/dev/ttyUSB1", "nmea", Outcome::Set}}, std::nullopt, false},
        KindCase{"a receiver", {{kBase, "/dev/ttyUSB0", "nmea", Outcome::Set}}, "nmea", false},
        KindCase{"the command clock, then a failed run that could not tell",
                 {{kBase, "/dev/ttyUSB0", "command", Outcome::Set}, {kBase + 1, "/dev/ttyUSB0", "unknown", Outcome::Failed}},
                 "command", false},
        KindCase{"the command clock failed last",
                 {{kBase, "/dev/ttyUSB0", "nmea", Outcome::Read}, {kBase + 1, "/dev/ttyUSB0", "command", Outcome::Failed}},
                 "command", true},
        // Added last though dated earlier (the computer's clock was set back).
        KindCase{"the latest added, not the latest dated",
                 {{kBase, "/dev/ttyUSB0", "nmea", Outcome::Read}, {kBase - 5'000'000, "/dev/ttyUSB0", "command", Outcome::Set}},
                 "command", false}),
    [](const ::testing::TestParamInfo<KindCase>& c) {
      // GoogleTest wants names of letters, digits and underscores, so "no file" becomes "no_file".
      // The cast matters because isalnum is undefined for negative char values.
      std::string name;
      for (const char* p = c.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(KindMemory, ANonDatabaseFileGivesNothingAndStaysAsItIs) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite");
  { std::ofstream(path) << "not a database"; }
  EXPECT_FALSE(history::LastKindOnPort(path, "/dev/ttyUSB0").has_value());
  // The text written is 14 bytes long, with no line end.
  EXPECT_EQ(std::filesystem::file_size(path), 14u);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "history.sqlite");
}

}  // namespace
