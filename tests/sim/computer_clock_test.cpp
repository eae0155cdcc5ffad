// The simulated computer clock: its own rate, the held frequency, the
// kernel's step and slew, and a step and a random walk of its rate.
#include "sim/computer_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// One row of the table. The test builds a clock from model, lets act work on it, then compares the
// error and the rate it ends with.
struct ClockCase {
  const char* name;
  sim::ComputerClockModel model;
  std::function<void(sim::ComputerClock&)> act;
  double errorMs;  // computer minus GPS afterwards
  double driftPpm;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

sim::ComputerClockModel Drifting(double ppm) {
  sim::ComputerClockModel m;
  m.driftPpm = ppm;
  return m;
}

class ComputerClockCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ComputerClockCases, KeepsTimeAsTheKernelWould) {
  const ClockCase& c = GetParam();
  sim::ComputerClock clock(c.model);
  c.act(clock);
  EXPECT_NEAR(clock.ErrorMs(), c.errorMs, 1e-6);
  EXPECT_NEAR(clock.DriftPpm(), c.driftPpm, 1e-9);
}

// Parts per million times seconds give microseconds: -20 ppm over 3600 s is -72,000 us, the -72 ms
// of the first row.
INSTANTIATE_TEST_SUITE_P(
    Table, ComputerClockCases,
    ::testing::Values(
        ClockCase{"LosesItsDriftOverAnHour", Drifting(-20), [](auto& k) { k.Advance(3600); }, -72, -20},
        ClockCase{"GainsOverAWeekInOneGo", Drifting(5), [](auto& k) { k.Advance(7 * 86'400); }, 3024, 5},
        ClockCase{"HeldFrequencyCancelsTheDrift", Drifting(-20),
                  [](auto& k) {
                    // The frequency cancels the drift in the error alone. DriftPpm() still gives
                    // the clock's own rate, so this row expects -20 and not 0.
                    k.SetFrequency(20);
                    k.Advance(86'400);
                  },
                  0, -20},
        ClockCase{"StepMovesAtOnce", Drifting(0), [](auto& k) { k.Step(-250); }, -250, 0},
        ClockCase{"SlewTakesItsTimeAt500Ppm", Drifting(0),
                  [](auto& k) {
                    // 500 ppm is 0.5 ms each second, so 100 s bring in 50 of the 72 ms.
                    k.Slew(72);
                    k.Advance(100);
                  },
                  50, 0},
        ClockCase{"SlewEndsWhenDone", Drifting(0),
                  [](auto& k) {
                    // 72 ms take 144 s. The other 856 s show that the slew stops there instead of
                    // running past its amount.
                    k.Slew(-72);
                    k.Advance(1000);
                  },
                  -72, 0},
        ClockCase{"NewSlewReplacesWhatIsLeft", Drifting(0),
                  [](auto& k) {
                    k.Slew(10);
                    k.Advance(10);  // 5 of 10 ms done
                    // The 5 ms already slewed stay and the 5 still due are dropped: 5 - 3 = 2. Had
                    // the slews added up, the row would end at 7.
                    k.Slew(-3);
                    k.Advance(60);
                  },
                  2, 0},
        ClockCase{"RateStepsAtItsMoment",
                  [] {
                    // 1800 s at -20 ppm lose 36 ms and 1800 s at -19 lose 34.2, together -70.2,
                    // which is -72 + 1.8.
                    sim::ComputerClockModel m = Drifting(-20);
                    m.stepAtS = 1800;
                    m.stepPpm = 1;
                    return m;
                  }(),
                  [](auto& k) { k.Advance(3600); }, -72 + 1.8, -19},
        ClockCase{"StartsWhereItIsSet",
                  [] {
                    // 40 ms to begin with, plus (10 - 4) ppm over 1000 s, which is 6 ms.
                    sim::ComputerClockModel m = Drifting(10);
                    m.initialErrorMs = 40;
                    m.frequencyPpm = -4;
                    return m;
                  }(),
                  [](auto& k) { k.Advance(1000); }, 46, 10}),
    [](const ::testing::TestParamInfo<ClockCase>& c) { return std::string(c.param.name); });

TEST(ComputerClock, RateWalksWithTheSpreadItIsGiven) {
  sim::ComputerClockModel m;
  m.walkPpmPerDay = 1;
  // The rate's change over a day, over many days: spread 1 ppm.
  double sum = 0;
  double sumSquares = 0;
  const int days = 2000;
  sim::ComputerClock clock(m, 7);
  double last = 0;
  for (int d = 0; d < days; ++d) {
    clock.Advance(86'400);
    const double change = clock.DriftPpm() - last;
    last = clock.DriftPpm();
    sum += change;
    sumSquares += change * change;
  }
  const double mean = sum / days;
  // The standard deviation, from the mean of the squares less the square of the mean. Over 2000
  // days chance moves it by about 0.016 and the mean by about 0.022, well inside the 0.1 allowed
  // below.
  const double spread = std::sqrt(sumSquares / days - mean * mean);
  EXPECT_NEAR(spread, 1, 0.1);
  EXPECT_NEAR(mean, 0, 0.1);
  EXPECT_NEAR(clock.NowS(), days * 86'400.0, 1e-3);
}

}  // namespace
