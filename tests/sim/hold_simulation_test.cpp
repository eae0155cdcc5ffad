// The hold, simulated over days in virtual time, decided by the history's own
// frequency estimate: against known drifts it keeps the clock far closer than
// running free; a reading far off cannot throw the frequency off; Hold=Off,
// another time service and dry runs leave the kernel's frequency alone.
#include "sim/hold_simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using State = history::FrequencyEstimate::State;

sim::HoldScenario Hourly(double driftPpm, sim::ReadingKind reading, int runs = 48) {
  sim::HoldScenario s;
  s.clock.driftPpm = driftPpm;
  s.reading = reading;
  s.intervalS = 3600;
  s.runs = runs;
  s.sampleS = 60;
  return s;
}

struct KnownDrift {
  const char* name;
  double driftPpm;  // the computer clock's own: GPS gains on it when negative
  sim::ReadingKind reading;
  double intervalS;
};

void PrintTo(const KnownDrift& c, std::ostream* os) { *os << c.name; }

class HoldAgainstKnownDrift : public ::testing::TestWithParam<KnownDrift> {};

TEST_P(HoldAgainstKnownDrift, CancelsItAndKeepsTheClockFarCloserThanFree) {
  const KnownDrift& c = GetParam();
  sim::HoldScenario s = Hourly(c.driftPpm, c.reading);
  s.intervalS = c.intervalS;
  s.runs = static_cast<int>(2 * 86'400 / c.intervalS);
  s.sampleS = c.intervalS / 20;
  const sim::HoldResult held = sim::SimulateHold(s);
  s.hold = false;
  const sim::HoldResult free = sim::SimulateHold(s);

  ASSERT_EQ(held.runs.size(), static_cast<std::size_t>(s.runs));
  const sim::SimulatedRun& last = held.runs.back();
  EXPECT_EQ(last.estimate.state, State::Known);
  EXPECT_NEAR(last.cancellingPpm, -c.driftPpm, 1e-9);
  EXPECT_NEAR(last.estimate.driftPpm, c.driftPpm, std::max(3 * last.estimate.boundPpm, 0.05));
  // Held within a part of a ppm of what cancels the drift, and the record
  // says so, as the run's would.
  EXPECT_NEAR(last.heldAfterPpm, -c.driftPpm, 0.5);
  EXPECT_EQ(last.record.freqPpm, last.heldAfterPpm);
  // Free, the offset grows by the drift over each interval; held, what is
  // left is mostly the readings' own error.
  const double freeGrowthMs = std::fabs(c.driftPpm) * 1e-3 * c.intervalS;
  EXPECT_GT(free.maxOffsetMs, 0.9 * freeGrowthMs);
  EXPECT_LT(held.rmsOffsetMs, free.rmsOffsetMs / 3) << "held " << held.rmsOffsetMs << " free " << free.rmsOffsetMs;
  EXPECT_LT(held.maxOffsetMs, free.maxOffsetMs / 2) << "held " << held.maxOffsetMs << " free " << free.maxOffsetMs;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HoldAgainstKnownDrift,
    ::testing::Values(KnownDrift{"Slow20HourlyCommandClock", -20, sim::ReadingKind::CommandWhole, 3600},
                      KnownDrift{"Slow50HourlyUart", -50, sim::ReadingKind::CommandUart, 3600},
                      KnownDrift{"Fast30TenMinutesReceiver", 30, sim::ReadingKind::Nmea, 600},
                      KnownDrift{"Slow5HourlyPulse", -5, sim::ReadingKind::Pps, 3600},
                      KnownDrift{"Fast250HourlyPulse", 250, sim::ReadingKind::Pps, 3600}),
    [](const ::testing::TestParamInfo<KnownDrift>& c) { return std::string(c.param.name); });

TEST(Hold, AReading500MsOffDoesNotMoveTheFrequencyBeyondTheBound) {
  sim::HoldScenario s = Hourly(-20, sim::ReadingKind::CommandWhole, 40);
  const int bad = 30;
  s.badReadings = {{bad, 500}};
  const sim::HoldResult r = sim::SimulateHold(s);
  // It claimed its usual bound, so the run stepped the clock by it; the next
  // run steps it back.
  EXPECT_EQ(r.runs[bad].record.outcome, history::Outcome::Set);
  const sim::SimulatedRun& before = r.runs[bad - 1];
  ASSERT_EQ(before.estimate.state, State::Known);
  // The good readings pin the rate to within the estimate's bound; the
  // frequency may land at that bound's far edge, no further.
  const double allowed =
      std::max(std::fabs(before.heldAfterPpm - before.cancellingPpm), 2 * before.estimate.boundPpm);
  // Taken at its word it would call for 500 ms / 3600 s: 139 ppm.
  for (int n = bad; n < bad + 3; ++n) {
    EXPECT_LE(std::fabs(r.runs[n].heldAfterPpm - r.runs[n].cancellingPpm), allowed + 1e-9)
        << "run " << n << " held " << r.runs[n].heldAfterPpm;
  }
  EXPECT_LT(allowed, 1.0);
}

TEST(Hold, SlewingTheLinesOffsetAReading500MsOffMovesTheClockByNoMoreThanTheLineAllows) {
  sim::HoldScenario s = Hourly(-20, sim::ReadingKind::CommandWhole, 40);
  s.byLine = true;
  const int bad = 30;
  s.badReadings = {{bad, 500}};
  const sim::HoldResult r = sim::SimulateHold(s);
  const sim::SimulatedRun& run = r.runs[bad];
  EXPECT_EQ(run.record.offsetMs, run.trueOffsetMs + 500) << "the record keeps the reading's own word";
  ASSERT_EQ(run.estimate.state, State::Known);
  ASSERT_TRUE(run.estimate.lineOffsetMs);
  EXPECT_EQ(run.record.correctionMs, run.estimate.lineOffsetMs);
  EXPECT_EQ(run.record.outcome, history::Outcome::Slewed);
  EXPECT_LE(std::fabs(*run.record.correctionMs - run.trueOffsetMs), run.estimate.lineOffsetBoundMs);
  EXPECT_LT(run.largestAfterMs, 10);
}

TEST(Hold, FollowsAStepOfTheClocksRateWithinAFewRuns) {
  // A room warming up: the rate steps by 1 ppm half way between two runs.
  sim::HoldScenario s = Hourly(-20, sim::ReadingKind::Pps, 30);
  s.clock.stepAtS = 15.5 * 3600;
  s.clock.stepPpm = 1;
  const sim::HoldResult r = sim::SimulateHold(s);
  EXPECT_NEAR(r.runs[15].heldAfterPpm, 20, 0.25) << "before the step";
  const int runs = r.RunsToRecover(s.clock.stepAtS, 0.25);
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, 6);
  EXPECT_NEAR(r.runs.back().heldAfterPpm, 19, 0.25);
}

struct LeftAlone {
  const char* name;
  bool hold;
  bool otherService;
  bool dryRun;
};

void PrintTo(const LeftAlone& c, std::ostream* os) { *os << c.name; }

class FrequencyLeftAlone : public ::testing::TestWithParam<LeftAlone> {};

TEST_P(FrequencyLeftAlone, WhateverTheReadingsSay) {
  const LeftAlone& c = GetParam();
  sim::HoldScenario s = Hourly(-20, sim::ReadingKind::Pps, 24);
  s.clock.frequencyPpm = 7;  // left by something before
  s.hold = c.hold;
  s.otherService = c.otherService;
  s.dryRun = c.dryRun;
  const sim::HoldResult r = sim::SimulateHold(s);
  for (const sim::SimulatedRun& run : r.runs) {
    EXPECT_EQ(run.heldAfterPpm, 7);
    EXPECT_EQ(run.record.freqPpm, 7);
    EXPECT_EQ(run.record.dryRun, c.dryRun);
    EXPECT_EQ(run.record.otherService, c.otherService);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FrequencyLeftAlone,
                         ::testing::Values(LeftAlone{"HoldOff", false, false, false},
                                           LeftAlone{"AnotherTimeService", true, true, false},
                                           LeftAlone{"DryRun", true, false, true}),
                         [](const ::testing::TestParamInfo<LeftAlone>& c) { return std::string(c.param.name); });

TEST(Hold, DryRunsNameTheFrequencyThatWouldCancelTheDriftAndChangeNothing) {
  // As against clocksim --drift 20: GPS gains 20 ppm on the computer.
  sim::HoldScenario s = Hourly(-20, sim::ReadingKind::CommandWhole, 12);
  s.dryRun = true;
  const sim::HoldResult r = sim::SimulateHold(s);
  const sim::SimulatedRun& last = r.runs.back();
  ASSERT_TRUE(last.wouldSetPpm);
  EXPECT_NEAR(*last.wouldSetPpm, 20, std::max(last.estimate.boundPpm, 0.2));
  // Nothing was corrected: the offset grew by 72 ms an hour all along.
  EXPECT_NEAR(last.trueOffsetMs, 72.0 * 11, 1e-6);
  EXPECT_EQ(last.heldAfterPpm, 0);
}

}  // namespace
