// The drift figure: from the simulated clock read precisely on a
// pseudo-terminal while the computer's clock runs fast by a known amount, and
// from tables of runs with what must be left out.

#include "history/drift.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/fixtures.h"
#include "clocklink/precise_reading.h"
#include "history/store.h"
#include "scoped.h"
#include "sim/sim_clock.h"

namespace {

using history::Drift;
using history::Outcome;
using history::Record;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::int64_t kBase = 1'781'000'000'000;

class DriftFromSimulatedClockTest : public fixtures::ClockLinkTest {};

// The computer's clock gains 11.5 ppm on the GPS clock. Each day a precise
// run reads the simulated clock and steps the computer's clock by what it
// read; the day's gain (and what the reading missed) shows in the next
// reading. The days pass in the records' times, not in the test: before each
// reading the simulated clock is put where a day's drift would have left it.
TEST_F(DriftFromSimulatedClockTest, FindsAKnownDriftWithinHalfAPartPerMillion) {
  constexpr double kFastPpm = 11.5;
  constexpr double kGainMs = kFastPpm * 1e-6 * kDayMs;  // 993.6 ms a day
  auto clock = fixtures::StartClock(fixtures::TypicalClock(0));
  ASSERT_NE(clock, nullptr);
  CCommPort port{CCommPort::WithoutStoredSettings{}};

  std::vector<Record> runs;
  double residualMs = 0;  // the computer's lead left after the last step
  for (int day = 0; day < 4; ++day) {
    const double truthMs = -(residualMs + (day == 0 ? 0 : kGainMs));
    sim::ClockConfig config = clock->Config();
    config.offset = std::chrono::milliseconds(std::llround(truthMs));
    clock->SetConfig(config);

    // A burst may decline to give a reading rather than give a doubtful one
    // (now and then on a loaded machine); three in a row would be a fault.
    PreciseReading reading;
    CString status;
    bool read = false;
    for (int attempt = 0; attempt < 3 && !read; ++attempt)
      read = ReadClockPrecisely(port, clock->DevicePath().c_str(), reading, status);
    ASSERT_TRUE(read) << status.GetString();
    Record r;
    r.timeMs = kBase + day * kDayMs;
    r.program = "horalink-sync";
    r.mode = "precise";
    r.port = clock->DevicePath();
    r.outcome = Outcome::Set;
    r.offsetMs = static_cast<double>(reading.offsetNs) / 1e6;
    r.boundMs = static_cast<double>(reading.uncertaintyNs) / 1e6;
    r.correctionMs = r.offsetMs;
    runs.push_back(r);
    // Stepped by the reading: the truth it missed stays on the clock.
    residualMs = -(static_cast<double>(std::llround(truthMs)) - *r.offsetMs);
  }

  const Drift drift = history::DriftOf(runs);
  ASSERT_EQ(drift.state, Drift::State::Known) << history::DriftText(drift);
  EXPECT_EQ(drift.readings, 4);
  EXPECT_NEAR(drift.ppm, kFastPpm, 0.5) << history::DriftText(drift);
  EXPECT_LT(drift.uncertaintyPpm, 0.5);
}

// Hourly precise runs of a clock 20 ppm slow (72 ms an hour), each slewing
// what it read, with `noise` on each reading; then what the case mixes in.
struct DriftCase {
  std::string label;
  std::vector<Record> extra;  // put among the hourly runs by time
  double noiseMs;
  Drift::State state;
  int readings;
};

Record MakeRun(std::int64_t timeMs, Outcome outcome, std::string mode = "whole-second") {
  Record r;
  r.timeMs = timeMs;
  r.program = "horalink";
  r.mode = std::move(mode);
  r.port = "COM1";
  r.outcome = outcome;
  return r;
}

Record Stepped(std::int64_t timeMs) {
  Record r = MakeRun(timeMs, Outcome::Set);
  r.correctionMs = 400;
  return r;
}

Record OtherService(std::int64_t timeMs) {
  Record r = MakeRun(timeMs, Outcome::Failed);
  r.otherService = true;
  return r;
}

Record DryRun(Record r) {
  r.dryRun = true;
  return r;
}

Record Read(std::int64_t timeMs, double offsetMs, double boundMs) {
  Record r = MakeRun(timeMs, Outcome::Read, "query");
  r.offsetMs = offsetMs;
  r.boundMs = boundMs;
  return r;
}

Record OnPort(Record r, std::string port, std::string kind) {
  r.port = std::move(port);
  r.kind = std::move(kind);
  return r;
}

std::vector<Record> Hourly(const DriftCase& c) {
  constexpr double kSlowPpm = -20;
  std::vector<Record> runs;
  double residual = 0;
  for (int hour = 0; hour < 8; ++hour) {
    const std::int64_t t = kBase + hour * kHourMs;
    for (const Record& extra : c.extra)
      if (extra.timeMs > t - kHourMs && extra.timeMs <= t - kHourMs / 2) {
        runs.push_back(extra);
        if (extra.outcome == Outcome::Set && !extra.dryRun) residual -= *extra.correctionMs;
      }
    const double truth = residual - (hour == 0 ? 0 : kSlowPpm * 1e-6 * kHourMs);
    Record r = MakeRun(t, Outcome::Slewed, "precise");
    r.offsetMs = truth + ((hour % 2) ? c.noiseMs : -c.noiseMs);
    r.boundMs = 3;
    r.correctionMs = r.offsetMs;
    runs.push_back(r);
    residual = truth - *r.correctionMs;
  }
  return runs;
}

class DriftTableTest : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftTableTest, LeavesOutWhatIntervenedAndSaysWhenItCannotTell) {
  const DriftCase& c = GetParam();
  const Drift drift = history::DriftOf(Hourly(c));
  EXPECT_EQ(drift.state, c.state) << history::DriftText(drift);
  EXPECT_EQ(drift.readings, c.readings);
  if (c.state == Drift::State::Known) {
    EXPECT_NEAR(drift.ppm, -20, 6.0 / 3600e3 * 1e6 / 2) << history::DriftText(drift);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DriftTableTest,
    ::testing::Values(
        DriftCase{"Clean", {}, 0.5, Drift::State::Known, 8},
        DriftCase{"FailuresAndReadsChangeNothing",
                  {MakeRun(kBase + 2 * kHourMs - kHourMs * 3 / 4, Outcome::Failed),
                   MakeRun(kBase + 4 * kHourMs - kHourMs * 3 / 4, Outcome::Read, "query")},
                  0.5, Drift::State::Known, 8},
        // A dry run records the step it would have made: nothing was set.
        DriftCase{"ADryRunsStepChangesNothing",
                  {DryRun(Stepped(kBase + 3 * kHourMs - kHourMs * 3 / 4))}, 0.5, Drift::State::Known, 8},
        // Another port's receiver, 71 ms off its own way: never chained with COM1.
        DriftCase{"AReceiverOnAnotherPort",
                  {OnPort(Read(kBase + 2 * kHourMs - kHourMs * 3 / 4, -71, 5), "COM2", "nmea"),
                   OnPort(Read(kBase + 5 * kHourMs - kHourMs * 3 / 4, -69, 5), "COM2", "nmea")},
                  0.5, Drift::State::Known, 8},
        // The readings after a break start afresh: two of them still give a figure.
        DriftCase{"AWholeSecondStepStartsAfresh",
                  {Stepped(kBase + 3 * kHourMs - kHourMs * 3 / 4)}, 0.5, Drift::State::Known, 5},
        DriftCase{"AnotherTimeServiceStartsAfresh",
                  {OtherService(kBase + 5 * kHourMs - kHourMs * 3 / 4)}, 0.5, Drift::State::Known, 3},
        DriftCase{"FedReadingsStartAfresh",
                  {MakeRun(kBase + 6 * kHourMs - kHourMs * 3 / 4, Outcome::Fed, "feed")}, 0.5,
                  Drift::State::Known, 2},
        // Readings 40 ms off each way, claiming 3 ms: 22 ppm an interval apart.
        DriftCase{"ReadingsThatContradictTheirBounds", {}, 40, Drift::State::Disagree, 8}),
    [](const auto& test) { return test.param.label; });

TEST(DriftTest, OneRunOrStepsBetweenEveryPairGiveNoFigure) {
  Record precise = MakeRun(kBase, Outcome::Slewed, "precise");
  precise.offsetMs = 5;
  precise.boundMs = 2;
  precise.correctionMs = 5;
  EXPECT_EQ(history::DriftOf({precise}).state, Drift::State::TooFew);
  Record later = precise;
  later.timeMs += kHourMs;
  EXPECT_EQ(history::DriftOf({precise, Stepped(kBase + 10), later}).state, Drift::State::TooFew);
  EXPECT_EQ(history::DriftOf({precise, later}).state, Drift::State::Known);
  // A slew of 128 ms at the kernel's 500 ppm takes 256 s: an interval
  // shorter than that still holds some of it.
  Record soon = precise;
  soon.timeMs += 200'000;
  precise.correctionMs = 128;
  EXPECT_EQ(history::DriftOf({precise, soon}).state, Drift::State::TooFew);
}

// Dry runs with a command clock on COM1 and a receiver on COM2 that reads
// 71 ms off its own way, a minute apart, every ten minutes; the computer's
// clock is never changed and keeps GPS time. Chaining the two ports' readings
// once made a drift of -163.73 ppm of this.
TEST(DriftTest, TwoPortsDryRunsAndAClockThatKeepsTimeGiveNoFigure) {
  std::vector<Record> runs;
  for (int i = 0; i < 14; ++i) {
    const std::int64_t t = kBase + i * 600'000;
    Record receiver = DryRun(OnPort(MakeRun(t, Outcome::Slewed, "precise"), "COM2", "nmea"));
    receiver.offsetMs = -71 + (i % 2 ? 1.5 : -1.5);
    receiver.boundMs = 5;
    receiver.correctionMs = receiver.offsetMs;
    runs.push_back(receiver);
    Record command = DryRun(MakeRun(t + 63'000, Outcome::Slewed, "precise"));
    command.offsetMs = 3 + (i % 2 ? -0.4 : 0.4);
    command.boundMs = 2;
    command.correctionMs = command.offsetMs;
    runs.push_back(command);
  }
  const Drift drift = history::DriftOf(runs);
  EXPECT_EQ(drift.source, (history::Source{"COM1", "command"}));
  EXPECT_EQ(drift.readings, 14);
  EXPECT_EQ(drift.state, Drift::State::NotYetKnown) << history::DriftText(drift);
  EXPECT_LT(std::fabs(drift.ppm), 0.5);
  EXPECT_TRUE(history::DriftText(drift).starts_with("not yet known: ")) << history::DriftText(drift);

  // The receiver read last: its figure, named.
  runs.pop_back();
  const Drift receiver = history::DriftOf(runs);
  EXPECT_EQ(receiver.source, (history::Source{"COM2", "nmea"}));
  EXPECT_EQ(receiver.readings, 14);
  EXPECT_NE(history::DriftText(receiver).find("14 readings of COM2, NMEA receiver"), std::string::npos)
      << history::DriftText(receiver);
}

struct TextCase {
  std::string label;
  Drift drift;
  std::string text;
};

class DriftTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DriftTextTest, SaysTheFigureAndWhoseItIs) {
  EXPECT_EQ(history::DriftText(GetParam().drift), GetParam().text);
}

Drift Figure(Drift::State state, double ppm, double bound, int readings, history::Source source) {
  Drift drift;
  drift.state = state;
  drift.ppm = ppm;
  drift.uncertaintyPpm = bound;
  drift.readings = readings;
  drift.source = std::move(source);
  return drift;
}

INSTANTIATE_TEST_SUITE_P(
    States, DriftTextTest,
    ::testing::Values(
        TextCase{"Known", Figure(Drift::State::Known, -20.004, 0.081, 24, {"COM1", "command"}),
                 "-20.00 ppm (+- 0.08 ppm, 24 readings of COM1, command clock): the computer's clock loses "
                 "1.728 s a day"},
        TextCase{"Gains", Figure(Drift::State::Known, 12.31, 0.08, 5, {"/dev/ttyUSB0", "nmea"}),
                 "+12.31 ppm (+- 0.08 ppm, 5 readings of /dev/ttyUSB0, NMEA receiver): the computer's clock "
                 "gains 1.064 s a day"},
        TextCase{"BoundLargerThanTheFigure", Figure(Drift::State::NotYetKnown, -163.73, 196.63, 3, {"COM2", "nmea"}),
                 "not yet known: -163.73 ppm, but within +- 196.63 ppm (3 readings of COM2, NMEA receiver)"},
        TextCase{"Disagree", Figure(Drift::State::Disagree, 0, 0, 7, {"COM1", "command"}),
                 "not known: the 7 readings of COM1 (command clock) do not lie along one line within their "
                 "bounds"},
        TextCase{"OneReading", Figure(Drift::State::TooFew, 0, 0, 1, {"COM1", "command"}),
                 "not yet known: it needs two precise readings of COM1 (command clock) with nothing else "
                 "setting the clock between them"},
        TextCase{"NoReading", Drift{},
                 "not yet known: it needs two precise readings of one clock with nothing else setting the "
                 "clock between them"}),
    [](const auto& test) { return test.param.label; });

}  // namespace

namespace {

struct PeriodCase {
  std::string label;
  std::vector<Record> extra;
  const char* zone;
  std::string text;
};

class DriftPeriodTest : public ::testing::TestWithParam<PeriodCase> {};

// The figure says over which runs it was measured: from the first interval
// that took part to the last, in local time.
TEST_P(DriftPeriodTest, NamesTheIntervalsThatTookPart) {
  const PeriodCase& c = GetParam();
  ScopedEnv zone("TZ", c.zone);
  DriftCase runs{c.label, c.extra, 0.5, Drift::State::Known, 0};
  const Drift drift = history::DriftOf(Hourly(runs));
  EXPECT_EQ(history::DriftPeriodText(drift), c.text) << history::DriftText(drift);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DriftPeriodTest,
    ::testing::Values(
        PeriodCase{"EveryHour", {}, "UTC0", "measured over 7 h, 2026-06-09 10:13 to 17:13 local time"},
        PeriodCase{"TheFirstIntervalBroken",
                   {OtherService(kBase + kHourMs - kHourMs * 3 / 4)},
                   "UTC0",
                   "measured over 6 h, 2026-06-09 11:13 to 17:13 local time"},
        PeriodCase{"AcrossMidnight", {}, "XST-10", "measured over 7 h, 2026-06-09 20:13 to 2026-06-10 03:13 local time"}),
    [](const auto& test) { return test.param.label; });

TEST(DriftPeriodTextTest, AShortPeriodToTheSecond) {
  ScopedEnv zone("TZ", "UTC0");
  history::Drift drift;
  drift.state = Drift::State::Known;
  drift.readings = 2;
  drift.fromMs = kBase;
  drift.toMs = kBase + 36'000;
  EXPECT_EQ(history::DriftPeriodText(drift), "measured over 36 s, 2026-06-09 10:13:20 to 10:13:56 local time");
  drift.toMs = kBase + 25 * 60'000;
  EXPECT_EQ(history::DriftPeriodText(drift), "measured over 25 min, 2026-06-09 10:13:20 to 10:38:20 local time");
}

TEST(DriftPeriodTextTest, NoIntervalNoPeriod) {
  Record precise = MakeRun(kBase, Outcome::Slewed, "precise");
  precise.offsetMs = 5;
  precise.boundMs = 2;
  precise.correctionMs = 5;
  EXPECT_EQ(history::DriftPeriodText(history::DriftOf({precise})), "");
  EXPECT_EQ(history::DriftPeriodText(history::DriftOf({})), "");
}

}  // namespace
