// The held frequency in what --history prints: the CSV's last column (the
// others where they were), and the summary's line of what the kernel was
// left holding.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "history/report.h"

namespace {

using history::Outcome;
using history::Record;

// Feeds hand-made records to history::WriteCsv and history::WriteSummary and compares the printed
// text, with no history file involved. HeldRun makes records that differ only in time and
// frequency, and Lines cuts the output so that a test can look at single lines. The CSV test
// checks the header and the rows, while the table of HeldCase entries checks the summary's last
// line.
constexpr std::int64_t kBase = 1'781'000'000'000;  // 2026-06-09T10:13:20Z

// The kind is left at its default, which the CSV prints as "command".
Record HeldRun(std::int64_t secondsFromBase, std::optional<double> freqPpm) {
  Record r;
  r.timeMs = kBase + secondsFromBase * 1000;
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = "/dev/ttyS0";
  r.outcome = Outcome::Slewed;
  r.offsetMs = 1.5;
  r.boundMs = 0.5;
  r.correctionMs = 1.5;
  r.durationMs = 1700;
  r.freqPpm = freqPpm;
  return r;
}

// Serves both reports: the '\r' of the CSV's line ends is dropped. A final line end adds no empty
// entry, so back() is the last line printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(ReportFrequencyTest, TheCsvGivesTheHeldFrequencyLastAndLeavesAnUnknownOneEmpty) {
  std::ostringstream out;
  history::WriteCsv(out, {HeldRun(0, 20.3), HeldRun(3600, std::nullopt), HeldRun(7200, -3.125)});
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 4u);
  // Every column a reader of the older file relied on stays where it was.
  EXPECT_EQ(lines[0],
            "time_utc,program,mode,port,kind,outcome,offset_ms,bound_ms,correction_ms,cause,"
            "duration_ms,dry_run,other_service,freq_ppm");
  EXPECT_EQ(lines[1],
            "2026-06-09T10:13:20.000Z,horalink-sync,precise,/dev/ttyS0,command,slewed,1.500,0.500,1.500,,"
            "1700.000,0,0,20.300");
  // The row ends in the comma before an empty field; 0.000 there would pass for a known frequency
  // of zero.
  EXPECT_TRUE(lines[2].ends_with(",1700.000,0,0,")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(",0,0,-3.125")) << lines[3];
}

struct HeldCase {
  std::string label;
  std::vector<Record> runs;
  std::string line;
};

class HeldSummaryTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldSummaryTest, TheSummarySaysWhatTheKernelWasLeftHolding) {
  std::ostringstream out;
  history::WriteSummary(out, GetParam().runs);
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_FALSE(lines.empty());
  // Holds only while the frequency line is the last one the summary prints.
  EXPECT_EQ(lines.back(), GetParam().line) << out.str();
}

// In "Several" the run at 7200 s is the latest with a frequency, hence 19.875 at 12:13:20. The
// range and the count take in the three known values, not the fourth run. In "One", 0.0 counts as
// known.
INSTANTIATE_TEST_SUITE_P(
    Runs, HeldSummaryTest,
    ::testing::Values(
        HeldCase{"Nothing", {}, "Frequency held: none recorded"},
        HeldCase{"OlderRuns", {HeldRun(0, std::nullopt), HeldRun(60, std::nullopt)}, "Frequency held: none recorded"},
        HeldCase{"One", {HeldRun(0, 0.0)}, "Frequency held: +0.000 ppm after the run of 2026-06-09T10:13:20.000Z "
                                       "(+0.000 to +0.000 ppm over 1 run)"},
        // The latest that knew it, though a later run did not.
        HeldCase{"Several",
                 {HeldRun(0, 5.5), HeldRun(3600, 21.25), HeldRun(7200, 19.875), HeldRun(10800, std::nullopt)},
                 "Frequency held: +19.875 ppm after the run of 2026-06-09T12:13:20.000Z "
                 "(+5.500 to +21.250 ppm over 3 runs)"},
        HeldCase{"Negative", {HeldRun(0, -12.0), HeldRun(60, -11.5)},
                 "Frequency held: -11.500 ppm after the run of 2026-06-09T10:14:20.000Z "
                 "(-12.000 to -11.500 ppm over 2 runs)"}),
    [](const auto& test) { return test.param.label; });

}  // namespace
