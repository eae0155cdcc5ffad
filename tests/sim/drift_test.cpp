// A simulated clock that drifts against the computer's: the command clock's
// time line and the receiver's bursts both carry what the drift has gained,
// and clocksim's --drift sets it.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nmea/burst_time.h"
#include "nmea/civil_date.h"
#include "nmea/sentence.h"
#include "sim/clock_drift.h"
#include "sim/clocksim_options.h"
#include "sim/program_side.h"
#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"
#include "sim/time_line_text.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t RealNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t{t.tv_sec} * kNsPerSecond + t.tv_nsec;
}

long long SecondOfDay(std::int64_t ns) {
  const std::int64_t s = ns / kNsPerSecond - (ns % kNsPerSecond < 0 ? 1 : 0);
  return (s % 86'400 + 86'400) % 86'400;
}

long long SecondsFrom(long long from, long long to) { return ((to - from) % 86'400 + 86'400) % 86'400; }

struct Heard {
  std::string text;
  std::int64_t firstNs = 0;
};

// Everything up to a quiet gap, and when its first byte arrived.
Heard ReadBurst(simtest::ProgramSide& side) {
  Heard heard;
  for (;;) {
    if ((side.WaitFor(POLLIN, heard.text.empty() ? simtest::kPatience : 200ms) & POLLIN) == 0) break;
    const std::int64_t now = RealNs();
    char buffer[4096];
    const ssize_t n = ::read(side.Fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    if (heard.text.empty()) heard.firstNs = now;
    heard.text.append(buffer, static_cast<std::size_t>(n));
  }
  return heard;
}

struct DriftCase {
  const char* name;
  double ppm;
  std::chrono::seconds before;  // how long it has drifted already
  std::int64_t gainedMs;        // ppm * before
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class Drifting : public ::testing::TestWithParam<DriftCase> {};

TEST_P(Drifting, CommandClocksTimeLineCarriesWhatTheDriftGained) {
  const DriftCase& c = GetParam();
  sim::ClockConfig config;
  config.driftPpm = c.ppm;
  config.driftedBefore = c.before;
  sim::SimClock clock(config);
  ASSERT_TRUE(clock.Start());
  simtest::ProgramSide port(clock.DevicePath());
  ASSERT_TRUE(port.IsOpen());

  ASSERT_EQ(port.Exchange("b0"), "b0");
  const long long before = SecondOfDay(RealNs() + c.gainedMs * 1'000'000);
  ASSERT_EQ(port.Exchange("TU"), "TU");
  const std::string line = port.Read(sizeof "5:HH:MM:SS\r\n" - 1);
  // The drift goes on gaining while the test runs: far less than a millisecond.
  const long long after = SecondOfDay(RealNs() + (c.gainedMs + 1) * 1'000'000);

  const auto fields = simtest::ParseTimeLine(line);
  ASSERT_TRUE(fields) << line;
  EXPECT_LE(SecondsFrom(before, fields->SecondOfDay()), SecondsFrom(before, after))
      << line << " before " << before << " after " << after;
}

TEST_P(Drifting, ReceiversBurstsNameTheSecondsOfItsDriftedTime) {
  const DriftCase& c = GetParam();
  sim::ReceiverConfig config;
  config.paced = false;
  config.delay = 50ms;
  config.driftPpm = c.ppm;
  config.driftedBefore = c.before;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  simtest::ProgramSide side(receiver.DevicePath());
  ASSERT_TRUE(side.IsOpen());
  // Opened at any moment, the port may hold part of a burst: it is read and
  // dropped, so that the next one is heard from its first byte.
  ReadBurst(side);
  const Heard burst = ReadBurst(side);
  const std::string& text = burst.text;
  const std::int64_t firstNs = burst.firstNs;
  std::vector<nmea::Sentence> sentences;
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    if (auto s = nmea::ParseSentence(text.substr(start, end - start))) sentences.push_back(*s);
  }
  const nmea::BurstTime time = nmea::TimeOfBurst(sentences, nmea::DaysFromCivil(nmea::BuildDate()));
  ASSERT_EQ(time.verdict, nmea::BurstVerdict::Good) << text;
  // The burst names the second it began in, by the receiver's drifted time.
  const std::int64_t lateBy = firstNs + c.gainedMs * 1'000'000 - time.utcMs * 1'000'000;
  EXPECT_GE(lateBy, 50'000'000 - 1'000'000) << text;
  EXPECT_LT(lateBy, 50'000'000 + 200'000'000) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Drifting,
    ::testing::Values(DriftCase{"FastForAWeek", 20, 7 * 24h, 12'096}, DriftCase{"SlowForHours", -500, 4h, -7'200},
                      DriftCase{"TheMostForAQuarterOfADay", 1000, 6h, 21'600},
                      DriftCase{"FreshlyStarted", -50, 0s, 0}),
    [](const ::testing::TestParamInfo<DriftCase>& c) { return std::string(c.param.name); });

TEST(ClockDrift, GainsItsPartsPerMillionOfTheTimeElapsed) {
  EXPECT_EQ(sim::DriftGainNs(20, 0, 3'600 * kNsPerSecond), 72'000'000);
  EXPECT_EQ(sim::DriftGainNs(-5, 1'000 * kNsPerSecond, 1'000 * kNsPerSecond + 86'400 * kNsPerSecond), -432'000'000);
  EXPECT_EQ(sim::DriftGainNs(0.125, 5, 5 + 8 * kNsPerSecond), 1'000);
  // A year at the most either way, where 32 bits would long have wrapped.
  EXPECT_EQ(sim::DriftGainNs(1000, 0, 365LL * 86'400 * kNsPerSecond), 31'536'000'000'000);
}

TEST(ClocksimDriftOption, ReachesTheClockAndTheReceiver) {
  struct Good {
    const char* text;
    double ppm;
  };
  for (const Good& g : {Good{"20", 20}, Good{"-3.125", -3.125}, Good{"+0.5", 0.5}, Good{"1000", 1000},
                        Good{"-1000", -1000}}) {
    for (const bool nmea : {false, true}) {
      const std::string inlineArg = std::string("--drift=") + g.text;
      std::vector<const char*> args = {"clocksim", inlineArg.c_str()};
      if (nmea) args.push_back("--nmea");
      sim::ClocksimOptions o;
      std::string error;
      ASSERT_TRUE(sim::ParseClocksimArgs(static_cast<int>(args.size()), args.data(), o, &error)) << error;
      EXPECT_EQ(o.config.driftPpm, g.ppm) << g.text;
      EXPECT_EQ(o.receiver.driftPpm, g.ppm) << g.text;
    }
  }
  for (const char* bad : {"", "1000.5", "-1001", "2e1", "0x10", "nan", "inf", "20ppm", "--5", "1.2.3", "."}) {
    std::vector<const char*> args = {"clocksim", "--drift", bad};
    sim::ClocksimOptions o;
    o.config.driftPpm = 7;
    std::string error;
    EXPECT_FALSE(sim::ParseClocksimArgs(3, args.data(), o, &error)) << bad;
    EXPECT_NE(error.find("--drift"), std::string::npos) << error;
    EXPECT_EQ(o.config.driftPpm, 7) << bad;
  }
  std::vector<const char*> missing = {"clocksim", "--drift"};
  sim::ClocksimOptions o;
  std::string error;
  EXPECT_FALSE(sim::ParseClocksimArgs(2, missing.data(), o, &error));
  EXPECT_EQ(error, "--drift needs a value");
}

}  // namespace
