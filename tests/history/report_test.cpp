// What --history prints: the summary's figures, the CSV's fields, the spans
// it accepts, and the whole call on a file.

#include "history/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/store.h"
#include "temp_dir.h"

namespace {

using history::Outcome;
using history::Record;

// Checks the history reports at two levels. Records from Made go straight into WriteSummary and
// WriteCsv, and ParseDuration gets its spans from a table. One last test runs ShowHistory on real
// files, looking at its return value and at what reaches each of its two streams.
constexpr std::int64_t kBase = 1'781'000'000'000;  // 2026-06-09T10:13:20Z

// A bound is set only together with an offset, so a failed run leaves both columns empty. Duration
// and correction keep their defaults.
Record Made(std::int64_t offsetFromBaseMs, Outcome outcome, std::optional<double> offset,
            std::string cause = {}) {
  Record r;
  r.timeMs = kBase + offsetFromBaseMs;
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = "/dev/ttyS0";
  r.outcome = outcome;
  r.offsetMs = offset;
  if (offset) r.boundMs = 2;
  r.cause = std::move(cause);
  return r;
}

// Several tests share these runs and pick some by index, so a change here shifts their expected
// figures. The two equal causes are not neighbours, so counting must gather them across other
// runs.
const std::vector<Record> kRuns = {
    Made(0, Outcome::Slewed, 2.0),
    Made(1000, Outcome::Failed, std::nullopt, "Couldn't open comm port!"),
    Made(2000, Outcome::Slewed, -4.0),
    Made(3000, Outcome::Failed, std::nullopt, "Failed to read clock time from comm port."),
    Made(4000, Outcome::Failed, std::nullopt, "Couldn't open comm port!"),
    Made(5000, Outcome::Set, 8.0),
};

// Failed runs carry no offset, so three values count, not six. They lie 0, -6 and 6 from the mean
// of 2; the squares sum to 72, and 72 / (3 - 1) = 36 gives the deviation of 6.
TEST(ReportTest, TheSummaryCountsFailuresByCauseAndSumsUpTheOffsets) {
  std::ostringstream out;
  history::WriteSummary(out, kRuns);
  const std::string text = out.str();
  EXPECT_NE(text.find("Runs: 6 (failed 3, set 1, slewed 2)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("From 2026-06-09T10:13:20.000Z to 2026-06-09T10:13:25.000Z\n"), std::string::npos)
      << text;
  // The most frequent cause first.
  EXPECT_NE(text.find("Failures: 3\n     2  Couldn't open comm port!\n     1  Failed to read"),
            std::string::npos)
      << text;
  // 2, -4, 8: mean 2, sample standard deviation 6, largest 8.
  EXPECT_NE(text.find("Offsets (ms, 3): mean +2.000, standard deviation 6.000, largest +8.000\n"),
            std::string::npos)
      << text;
  // Only the presence of the line is checked, not its figure.
  EXPECT_NE(text.find("Drift: "), std::string::npos) << text;
}

TEST(ReportTest, TheSummaryOfNothingSaysSo) {
  std::ostringstream out;
  history::WriteSummary(out, {});
  // The 40 characters end in the middle of a word; the text after them is not compared.
  EXPECT_EQ(out.str().substr(0, 40), "Runs: 0\nFailures: 0\nOffsets: none measur");
}

TEST(ReportTest, TheCsvQuotesWhatNeedsItAndLeavesMissingFiguresEmpty) {
  // The cause holds both quotes and a comma, so the field is wrapped in quotes and each inner
  // quote is doubled.
  Record odd = Made(0, Outcome::Failed, std::nullopt, "said \"no\", twice");
  odd.port = "COM1";
  odd.dryRun = true;
  odd.durationMs = 1.5;
  std::ostringstream out;
  history::WriteCsv(out, {odd, kRuns[0]});
  EXPECT_EQ(out.str(),
            "time_utc,program,mode,port,kind,outcome,offset_ms,bound_ms,correction_ms,cause,"
            "duration_ms,dry_run,other_service,freq_ppm\r\n"
            "2026-06-09T10:13:20.000Z,horalink-sync,precise,COM1,command,failed,,,,"
            "\"said \"\"no\"\", twice\",1.500,1,0,\r\n"
            "2026-06-09T10:13:20.000Z,horalink-sync,precise,/dev/ttyS0,command,slewed,2.000,2.000,,,"
            "0.000,0,0,\r\n");
}

struct SpanCase {
  std::string text;
  std::optional<std::int64_t> ms;
};

class SpanTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanTest, ParsesASpanOrRefusesIt) {
  EXPECT_EQ(history::ParseDuration(GetParam().text), GetParam().ms) << GetParam().text;
}

// A bare number counts as seconds, and 2w is 2 * 604'800'000 ms. 100000w would still fit in 64
// bits, so it is refused by a limit on the span; the twenty nines do not fit at all.
INSTANTIATE_TEST_SUITE_P(
    Spans, SpanTest,
    ::testing::Values(SpanCase{"90", 90'000}, SpanCase{"90s", 90'000}, SpanCase{"45m", 2'700'000},
                      SpanCase{"12h", 43'200'000}, SpanCase{"7d", 604'800'000},
                      SpanCase{"2w", 1'209'600'000}, SpanCase{"", std::nullopt},
                      SpanCase{"0h", std::nullopt}, SpanCase{"-3d", std::nullopt},
                      SpanCase{"3 d", std::nullopt}, SpanCase{"3y", std::nullopt},
                      SpanCase{"h", std::nullopt}, SpanCase{"100000w", std::nullopt},
                      SpanCase{"99999999999999999999d", std::nullopt}));

TEST(ReportTest, ShowHistoryReadsTheFileAndRefusesADamagedOneWithTheReason) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite");
  {
    history::Store store(path);
    Record recent = kRuns[0];
    // Taken from the real clock, since the span given to ShowHistory counts back from now. With
    // one hour asked for, this run is inside and the one three hours old is outside.
    recent.timeMs = history::NowMs() - 1000;
    Record old = kRuns[2];
    old.timeMs = history::NowMs() - 3 * 3'600'000;
    ASSERT_TRUE(store.Add(old));
    ASSERT_TRUE(store.Add(recent));
  }
  std::ostringstream out, err;
  EXPECT_EQ(history::ShowHistory({path, 3'600'000, false}, out, err), 0);
  EXPECT_TRUE(out.str().starts_with("Runs: 1 (slewed 1)\n")) << out.str();
  EXPECT_EQ(err.str(), "");

  std::ostringstream csv;
  EXPECT_EQ(history::ShowHistory({path, std::nullopt, true}, csv, err), 0);
  const std::string lines = csv.str();
  // One header and both records: without a span the old run is included too.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;

  // A missing file: nothing kept yet, not a failure.
  std::ostringstream none;
  EXPECT_EQ(history::ShowHistory({dir.File("none.sqlite"), std::nullopt, false}, none, err), 0);
  EXPECT_TRUE(none.str().starts_with("Runs: 0\n"));
  // The calls share err, so this covers the CSV call as well.
  EXPECT_EQ(err.str(), "");

  { std::ofstream(dir.File("damaged.sqlite")) << std::string(4096, 'x'); }
  std::ostringstream damaged;
  EXPECT_EQ(history::ShowHistory({dir.File("damaged.sqlite"), std::nullopt, false}, damaged, err), 1);
  EXPECT_NE(err.str().find("damaged"), std::string::npos) << err.str();
}

}  // namespace
