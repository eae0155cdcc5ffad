// The frequency estimate and the frequency held against it, from runs made by
// a small model of a computer's clock whose drift the test knows: each run
// reads it (with an error the test chooses), slews or steps it by what it read,
// and holds the frequency the estimate calls for, as a run would.

#include "history/frequency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using history::EstimateFrequency;
using history::FrequencyEstimate;
using history::NextHeldFrequency;
using history::Outcome;
using history::Record;
using history::Source;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kBase = 1'781'000'000'000;
const Source kSource{"COM1", "command"};

// The computer's clock: its error (computer less GPS, ms), its own drift and
// the kernel frequency held, both ppm, positive: it runs fast.
struct Computer {
  double errorMs = 0;
  double driftPpm = 0;
  double heldPpm = 0;
  std::int64_t nowMs = kBase;

  void RunFor(std::int64_t ms) {
    errorMs += (driftPpm + heldPpm) * 1e-6 * static_cast<double>(ms);
    nowMs += ms;
  }
};

struct RunOptions {
  double readingErrorMs = 0;  // what the reading misses the truth by
  double boundMs = 1;
  bool dryRun = false;
  bool hold = true;
  Source source = kSource;
};

// One precise run: the reading, the estimate with it, the hold, the slew (or a
// step beyond 128 ms), as the run would record them.
Record PreciseRun(Computer& computer, std::vector<Record>& history, const RunOptions& options = {}) {
  Record r;
  r.timeMs = computer.nowMs;
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = options.source.port;
  r.kind = options.source.kind;
  r.dryRun = options.dryRun;
  r.offsetMs = -computer.errorMs + options.readingErrorMs;
  r.boundMs = options.boundMs;
  r.durationMs = 1500;
  r.outcome = std::fabs(*r.offsetMs) < 128 ? Outcome::Slewed : Outcome::Set;
  r.correctionMs = r.offsetMs;
  if (options.hold && !options.dryRun) {
    const FrequencyEstimate estimate = EstimateFrequency(history, options.source, &r);
    if (const std::optional<double> next = NextHeldFrequency(computer.heldPpm, estimate))
      computer.heldPpm = *next;
  }
  if (!options.dryRun) computer.errorMs += *r.correctionMs;
  r.freqPpm = computer.heldPpm;
  history.push_back(r);
  return r;
}

// Alternating reading errors of `noiseMs`, as far from a line as they can be.
double Noise(int run, double noiseMs) { return run % 2 ? noiseMs : -noiseMs; }

struct KnownDrift {
  double driftPpm;
  double noiseMs;
  double boundMs;
  bool hold;
};

class KnownDriftTest : public ::testing::TestWithParam<KnownDrift> {};

// Hourly runs, the frequency held or not: the estimate finds the clock's own
// drift within its bound either way, and the held frequency, once moved, lies
// within the bound of the frequency that cancels it.
TEST_P(KnownDriftTest, FindsTheDriftWithinItsBound) {
  const KnownDrift& c = GetParam();
  Computer computer;
  computer.driftPpm = c.driftPpm;
  std::vector<Record> history;
  for (int run = 0; run < 8; ++run) {
    PreciseRun(computer, history, {Noise(run, c.noiseMs), c.boundMs, false, c.hold});
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource);
  ASSERT_EQ(estimate.state, FrequencyEstimate::State::Known);
  EXPECT_EQ(estimate.readings, 8);
  EXPECT_NEAR(estimate.driftPpm, c.driftPpm, estimate.boundPpm);
  // Hourly readings 1 ms apart from the truth at most: well under a part per million.
  EXPECT_LT(estimate.boundPpm, 0.2);
  EXPECT_EQ(estimate.fromMs, kBase);
  EXPECT_EQ(estimate.toMs, kBase + 7 * kHourMs);
  if (c.hold) {
    EXPECT_NEAR(computer.heldPpm, -c.driftPpm, estimate.boundPpm * 3) << "held " << computer.heldPpm;
    // The last hour's gain is what the hold left, not the drift.
    EXPECT_LT(std::fabs(history.back().offsetMs.value()), 2 + 2 * c.noiseMs);
  } else {
    EXPECT_EQ(computer.heldPpm, 0);
  }
  EXPECT_DOUBLE_EQ(history::CancellingFrequency(estimate), -estimate.driftPpm);
}

INSTANTIATE_TEST_SUITE_P(Drifts, KnownDriftTest,
                         ::testing::Values(KnownDrift{-20, 0.5, 1, true}, KnownDrift{20, 0.5, 1, true},
                                           KnownDrift{-50, 0.9, 1, true}, KnownDrift{5, 0.3, 1, false},
                                           KnownDrift{-20, 0.5, 1, false}, KnownDrift{50, 2, 3, true}));

// What comes between the readings of the source, and how many of them the
// estimate can still use.
struct Between {
  std::string label;
  Record extra;  // put half an hour after the fourth of eight hourly runs
  int readings;  // of the source, in the estimate after the eighth run
};

Record Other(Outcome outcome, std::string mode, std::optional<double> offsetMs,
             std::optional<double> boundMs, std::optional<double> correctionMs) {
  Record r;
  r.program = "horalink";
  r.mode = std::move(mode);
  r.port = "COM1";
  r.outcome = outcome;
  r.offsetMs = offsetMs;
  r.boundMs = boundMs;
  r.correctionMs = correctionMs;
  return r;
}

class BetweenTest : public ::testing::TestWithParam<Between> {};

// The clock runs 20 ppm slow and nothing is held. Whatever a case puts between
// two readings moves the clock by its correction (unless a dry run's); the
// estimate must either take it out or start afresh after it.
TEST_P(BetweenTest, TakesOutWhatWasDoneOrStartsAfresh) {
  const Between& c = GetParam();
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  for (int run = 0; run < 8; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3), 1, false, false});
    computer.RunFor(kHourMs / 2);
    if (run == 3) {
      Record extra = c.extra;
      extra.timeMs = computer.nowMs;
      if (!extra.dryRun && (extra.outcome == Outcome::Set || extra.outcome == Outcome::Slewed))
        computer.errorMs += extra.correctionMs.value_or(0);
      history.push_back(extra);
    }
    computer.RunFor(kHourMs / 2);
  }
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource);
  EXPECT_EQ(estimate.readings, c.readings);
  ASSERT_EQ(estimate.state, FrequencyEstimate::State::Known);
  EXPECT_NEAR(estimate.driftPpm, -20, estimate.boundPpm);
}

Record OtherService() {
  Record r = Other(Outcome::Failed, "precise", std::nullopt, std::nullopt, std::nullopt);
  r.otherService = true;
  return r;
}

Record DryRun(Outcome outcome, std::string mode, double offsetMs, double boundMs) {
  Record r = Other(outcome, std::move(mode), offsetMs, boundMs, offsetMs);
  r.dryRun = true;
  return r;
}

Record OfPort(Record r, std::string port, std::string kind) {
  r.port = std::move(port);
  r.kind = std::move(kind);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BetweenTest,
    ::testing::Values(
        Between{"Nothing", Other(Outcome::Failed, "precise", std::nullopt, std::nullopt, std::nullopt), 8},
        Between{"AQueryOfAnotherPort", OfPort(Other(Outcome::Read, "query", -71, 5, std::nullopt), "COM2", "nmea"), 8},
        // A receiver on another port, 71 ms off its own way, steps the clock by
        // what it read: known exactly, so taken out.
        Between{"AnotherPortsPreciseStep", OfPort(Other(Outcome::Set, "precise", -71, 5, -71), "COM2", "nmea"), 8},
        Between{"AnotherPortsPreciseSlew", OfPort(Other(Outcome::Slewed, "precise", 40, 5, 40), "COM2", "nmea"), 8},
        Between{"ThisPortsOtherKind", OfPort(Other(Outcome::Set, "precise", 300, 5, 300), "COM1", "nmea"), 8},
        // Dry runs change nothing, whatever correction they name.
        Between{"ADryRunsStep", DryRun(Outcome::Set, "whole-second", 400, 1000), 8},
        Between{"ADryRunsPreciseSlew", OfPort(DryRun(Outcome::Slewed, "precise", 90, 2), "COM2", "command"), 8},
        // A step known only to its second, a feed, another service: afresh.
        Between{"AWholeSecondStep", Other(Outcome::Set, "whole-second", 400, 1000, 400), 4},
        Between{"AFeed", Other(Outcome::Fed, "feed", 2, 1, std::nullopt), 4},
        Between{"AnotherTimeService", OtherService(), 4}),
    [](const auto& test) { return test.param.label; });

// A frequency held by someone's runs is taken out: readings of one port while
// runs of another change the kernel frequency between them.
TEST(FrequencyEstimateTest, TakesOutTheFrequencyHeldByAnyRun) {
  Computer computer;
  computer.driftPpm = 12;
  std::vector<Record> history;
  const double held[] = {0, -3, 40, -12.5, 7, 0, -100, 0};
  for (int run = 0; run < 8; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.4), 1, false, false});
    computer.RunFor(kHourMs / 3);
    Record other = OfPort(Other(Outcome::Read, "query", 5, 2, std::nullopt), "COM2", "nmea");
    other.timeMs = computer.nowMs;
    computer.heldPpm = held[run];
    other.freqPpm = computer.heldPpm;
    history.push_back(other);
    computer.RunFor(kHourMs * 2 / 3);
  }
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource);
  ASSERT_EQ(estimate.state, FrequencyEstimate::State::Known);
  EXPECT_NEAR(estimate.driftPpm, 12, estimate.boundPpm);
  EXPECT_LT(estimate.boundPpm, 0.2);
}

// Readings of the other port, 71 ms off their own way, are never chained with
// this port's: one source alone.
TEST(FrequencyEstimateTest, ReadingsOfOneSourceOnly) {
  Computer computer;
  std::vector<Record> history;
  for (int run = 0; run < 6; ++run) {
    PreciseRun(computer, history, {0.2, 1, true, false});
    computer.RunFor(60'000);
    PreciseRun(computer, history, {-71, 3, true, false, Source{"COM2", "nmea"}});
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate command = EstimateFrequency(history, kSource);
  EXPECT_EQ(command.readings, 6);
  EXPECT_EQ(command.state, FrequencyEstimate::State::NotYetKnown);
  EXPECT_NEAR(command.driftPpm, 0, command.boundPpm);
  const FrequencyEstimate receiver = EstimateFrequency(history, Source{"COM2", "nmea"});
  EXPECT_EQ(receiver.readings, 6);
  EXPECT_NEAR(receiver.driftPpm, 0, receiver.boundPpm);
}

TEST(FrequencyEstimateTest, TooFewAndAReadingDuringASlew) {
  Computer computer;
  computer.driftPpm = 20;
  std::vector<Record> history;
  EXPECT_EQ(EstimateFrequency(history, kSource).state, FrequencyEstimate::State::TooFew);
  computer.errorMs = -100;  // a 100 ms slew takes 200 s at the kernel's 500 ppm
  PreciseRun(computer, history, {0, 1, false, false});
  EXPECT_EQ(EstimateFrequency(history, kSource).state, FrequencyEstimate::State::TooFew);
  EXPECT_EQ(EstimateFrequency(history, kSource).readings, 1);
  computer.RunFor(100'000);
  PreciseRun(computer, history, {0, 1, false, false});
  EXPECT_EQ(EstimateFrequency(history, kSource).readings, 1);
  computer.RunFor(kHourMs);
  PreciseRun(computer, history, {0, 1, false, false});
  const FrequencyEstimate two = EstimateFrequency(history, kSource);
  EXPECT_EQ(two.readings, 2);
  EXPECT_EQ(two.state, FrequencyEstimate::State::Known);
  EXPECT_NEAR(two.driftPpm, 20, two.boundPpm);
  // Two readings lie on a line whatever they are: nothing is held on them.
  EXPECT_EQ(NextHeldFrequency(0, two), std::nullopt);
}

// The readings claim 1 ms and miss by 40 ms, one way then the other.
TEST(FrequencyEstimateTest, ReadingsThatContradictTheirBoundsDisagree) {
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  for (int run = 0; run < 7; ++run) {
    PreciseRun(computer, history, {Noise(run, 40), 1, false, false});
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource);
  EXPECT_EQ(estimate.state, FrequencyEstimate::State::Disagree);
  EXPECT_EQ(NextHeldFrequency(0, estimate), std::nullopt);
}

struct Outlier {
  std::string label;
  int at;  // which of the runs reads 500 ms off
};

class OutlierTest : public ::testing::TestWithParam<Outlier> {};

// Held at 20 ppm against a clock 20 ppm slow, hourly: one reading 500 ms off
// with a 1 ms bound, wherever it falls, leaves the frequency held within the
// bound of the others, and the estimate too.
TEST_P(OutlierTest, AReadingFarOffDoesNotMoveTheFrequency) {
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  for (int run = 0; run < 10; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3) + (run == GetParam().at ? 500 : 0), 1, false, true});
    // Three readings are the fewest held on; three with one far off disagree.
    const bool none = run < 2 || (run == 2 && GetParam().at == 2);
    EXPECT_NEAR(computer.heldPpm, none ? 0 : 20, none ? 0 : 1.0) << "after run " << run;
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource);
  ASSERT_EQ(estimate.state, FrequencyEstimate::State::Known);
  EXPECT_NEAR(estimate.driftPpm, -20, estimate.boundPpm);
}

INSTANTIATE_TEST_SUITE_P(Runs, OutlierTest,
                         ::testing::Values(Outlier{"TheThird", 2}, Outlier{"TheFourth", 3},
                                           Outlier{"InTheMiddle", 6}, Outlier{"TheLast", 9}),
                         [](const auto& test) { return test.param.label; });

// A room warming up: the drift changes by 1 ppm after a week of hourly runs.
// The estimate goes most of the way within three readings, and the hold with
// it, never past; all of it within six.
TEST(FrequencyEstimateTest, FollowsAStepOfTheDriftWithinThreeReadings) {
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  for (int run = 0; run < 24 * 7; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3), 1, false, true});
    computer.RunFor(kHourMs * 2 / 3);
    if (run == 24 * 7 - 1) computer.driftPpm = -21;
    computer.RunFor(kHourMs / 3);
  }
  EXPECT_NEAR(computer.heldPpm, 20, 0.1);
  for (int run = 0; run < 3; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3), 1, false, true});
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate three = EstimateFrequency(history, kSource);
  ASSERT_EQ(three.state, FrequencyEstimate::State::Known);
  EXPECT_LT(three.driftPpm, -20.6);
  EXPECT_GT(computer.heldPpm, 20.4);
  EXPECT_LE(computer.heldPpm, 21);
  for (int run = 3; run < 6; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3), 1, false, true});
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate six = EstimateFrequency(history, kSource);
  EXPECT_NEAR(six.driftPpm, -21, std::max(six.boundPpm, 0.1));
  EXPECT_NEAR(computer.heldPpm, 21, 0.3);
}

// The command clock's readings as measured against the simulated clock:
// their error scatters by about 2.2 ms while each claims 10.5 ms. Hourly runs
// of a clock 20 ppm slow settle the hold, then the drift steps by 1 ppm. Bounds
// alone would allow no move of the frequency for many hours (three readings
// after the step, they would bound the slope after it to about 2 ppm); the
// readings' scatter, learnt from the days before, lets the hold follow.
TEST(FrequencyEstimateTest, FollowsAStepOfTheDriftAmongReadingsThatScatterLessThanTheyClaim) {
  std::mt19937 random(30);
  std::normal_distribution<double> scatter(0, 2.2);
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  const auto run = [&] {
    PreciseRun(computer, history, {std::clamp(scatter(random), -10.5, 10.5), 10.5, false, true});
  };
  for (int hour = 0; hour < 100; ++hour) {
    run();
    computer.RunFor(kHourMs / 2);
    if (hour == 99) computer.driftPpm = -21;
    computer.RunFor(kHourMs / 2);
  }
  const FrequencyEstimate settled = EstimateFrequency(history, kSource);
  EXPECT_NEAR(settled.driftPpm, -20, settled.boundPpm);
  EXPECT_LT(settled.boundPpm, 0.05);
  EXPECT_NEAR(computer.heldPpm, 20, 0.05);
  for (int hour = 0; hour < 3; ++hour) {
    run();
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate after = EstimateFrequency(history, kSource);
  ASSERT_EQ(after.state, FrequencyEstimate::State::Known);
  EXPECT_NEAR(after.driftPpm, -21, after.boundPpm);
  EXPECT_LT(after.boundPpm, 0.6);
  // A good part of the way, and never past it.
  EXPECT_GT(computer.heldPpm, 20.3);
  EXPECT_LT(computer.heldPpm, 21);
  for (int hour = 0; hour < 20; ++hour) {
    run();
    computer.RunFor(kHourMs);
  }
  EXPECT_NEAR(computer.heldPpm, 21, 0.15);
}

// Something set the clock unrecorded (a restart sets it from the hardware
// clock): the readings after it lie off the line by as much. The frequency
// held does not move on them, and the estimate starts afresh from them.
TEST(FrequencyEstimateTest, AnUnrecordedStepDoesNotMoveTheFrequency) {
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  for (int run = 0; run < 24; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3), 1, false, true});
    computer.RunFor(kHourMs);
  }
  const double settled = computer.heldPpm;
  EXPECT_NEAR(settled, 20, 0.1);
  computer.errorMs += 700;
  for (int run = 0; run < 6; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3), 1, false, true});
    EXPECT_NEAR(computer.heldPpm, 20, 0.3) << "after run " << run;
    computer.RunFor(kHourMs);
  }
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource);
  ASSERT_EQ(estimate.state, FrequencyEstimate::State::Known);
  EXPECT_NEAR(estimate.driftPpm, -20, estimate.boundPpm);
}

// The line's word on the offset at the current reading: near the truth when
// the reading is 500 ms off, and nearer than the readings themselves when
// they scatter (by 2.2 ms, claiming 10.5 ms).
TEST(FrequencyEstimateTest, TheLinesOffsetAtTheCurrentReading) {
  std::mt19937 random(7);
  std::normal_distribution<double> scatter(0, 2.2);
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  double readingMiss = 0;
  double lineMiss = 0;
  for (int hour = 0; hour < 60; ++hour) {
    const double error = std::clamp(scatter(random), -10.5, 10.5);
    Record current;
    current.timeMs = computer.nowMs;
    current.port = kSource.port;
    current.kind = kSource.kind;
    current.outcome = Outcome::Slewed;
    current.offsetMs = -computer.errorMs + error;
    current.boundMs = 10.5;
    const FrequencyEstimate estimate = EstimateFrequency(history, kSource, &current);
    if (hour >= 10) {
      ASSERT_TRUE(estimate.lineOffsetMs.has_value());
      EXPECT_NEAR(*estimate.lineOffsetMs, -computer.errorMs, estimate.lineOffsetBoundMs) << "hour " << hour;
      lineMiss += std::fabs(*estimate.lineOffsetMs + computer.errorMs);
      readingMiss += std::fabs(error);
    }
    PreciseRun(computer, history, {error, 10.5, false, true});
    computer.RunFor(kHourMs);
  }
  EXPECT_LT(lineMiss, readingMiss / 2);

  Record far;
  far.timeMs = computer.nowMs;
  far.port = kSource.port;
  far.kind = kSource.kind;
  far.outcome = Outcome::Set;
  far.offsetMs = -computer.errorMs + 500;
  far.boundMs = 10.5;
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource, &far);
  ASSERT_TRUE(estimate.lineOffsetMs.has_value());
  EXPECT_NEAR(*estimate.lineOffsetMs, -computer.errorMs, estimate.lineOffsetBoundMs);
  EXPECT_LT(estimate.lineOffsetBoundMs, 3);
  EXPECT_NEAR(estimate.driftPpm, -20, estimate.boundPpm);
}

// Dry runs read and record, and never hold: their readings still count, with
// nothing applied between them.
TEST(FrequencyEstimateTest, DryRunsReadingsCountWithNothingApplied) {
  Computer computer;
  computer.driftPpm = -20;
  std::vector<Record> history;
  for (int run = 0; run < 5; ++run) {
    PreciseRun(computer, history, {Noise(run, 0.3), 1, true, true});
    computer.RunFor(kHourMs);
  }
  EXPECT_EQ(computer.heldPpm, 0);
  const FrequencyEstimate estimate = EstimateFrequency(history, kSource);
  ASSERT_EQ(estimate.state, FrequencyEstimate::State::Known);
  EXPECT_EQ(estimate.readings, 5);
  EXPECT_NEAR(estimate.driftPpm, -20, estimate.boundPpm);
  EXPECT_NEAR(history::CancellingFrequency(estimate), 20, estimate.boundPpm);
}

struct Hold {
  std::string label;
  double heldPpm;
  FrequencyEstimate::State state;
  double driftPpm;
  double boundPpm;
  int readings;
  std::optional<double> next;
};

class NextHeldTest : public ::testing::TestWithParam<Hold> {};

TEST_P(NextHeldTest, MovesOnlyToTheNearerEdgeOfTheBound) {
  const Hold& c = GetParam();
  FrequencyEstimate estimate;
  estimate.state = c.state;
  estimate.driftPpm = c.driftPpm;
  estimate.boundPpm = c.boundPpm;
  estimate.readings = c.readings;
  const std::optional<double> next = NextHeldFrequency(c.heldPpm, estimate);
  ASSERT_EQ(next.has_value(), c.next.has_value());
  if (next) {
    EXPECT_DOUBLE_EQ(*next, *c.next);
  }
}

using State = FrequencyEstimate::State;
INSTANTIATE_TEST_SUITE_P(
    Estimates, NextHeldTest,
    ::testing::Values(Hold{"UpToTheLowerEdge", 0, State::Known, -20, 0.5, 3, 19.5},
                      Hold{"DownToTheUpperEdge", 30, State::Known, -20, 0.5, 3, 20.5},
                      Hold{"WithinTheBoundStays", 19.8, State::Known, -20, 0.5, 9, std::nullopt},
                      Hold{"NotYetKnownStillTrimsAWrongHold", 5, State::NotYetKnown, 0.2, 0.3, 5, 0.1},
                      Hold{"NotYetKnownAndWithin", 0, State::NotYetKnown, 0.2, 0.3, 5, std::nullopt},
                      Hold{"TwoReadingsAreNotEnough", 0, State::Known, -20, 0.5, 2, std::nullopt},
                      Hold{"Disagreeing", 0, State::Disagree, -20, 0.5, 9, std::nullopt},
                      Hold{"TooFew", 0, State::TooFew, 0, 0, 1, std::nullopt},
                      Hold{"TheKernelsLimit", 0, State::Known, -800, 10, 9, 500},
                      Hold{"AtTheLimitAlready", 500, State::Known, -800, 10, 9, std::nullopt},
                      Hold{"NotAFigure", 0, State::Known, std::nan(""), 1, 9, std::nullopt}),
    [](const auto& test) { return test.param.label; });

}  // namespace
