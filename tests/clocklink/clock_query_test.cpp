// What horalink-sync --query prints: the offset to the millisecond, and a
// bound that, rounded for printing, still holds what the reading holds.

#include "clocklink/clock_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "clocklink/comm_port.h"
#include "clocklink/sync_run.h"
#include "fixtures.h"
#include "sim/sim_clock.h"

namespace {

struct FormatCase {
  std::string label;
  ClockQuery query;
  std::string printed;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.label; }

ClockQuery Query(WORD h, WORD m, WORD s, WORD ms, std::int64_t offsetNs, std::int64_t boundNs, bool precise) {
  ClockQuery q;
  q.clockTime.wYear = 2026;
  q.clockTime.wMonth = 12;
  q.clockTime.wDay = 16;
  q.clockTime.wHour = h;
  q.clockTime.wMinute = m;
  q.clockTime.wSecond = s;
  q.clockTime.wMilliseconds = ms;
  q.offsetNs = offsetNs;
  q.boundNs = boundNs;
  q.precise = precise;
  return q;
}

class ClockQueryFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ClockQueryFormatTest, PrintsTheTimeAndAnOffsetWhoseBoundStillHolds) {
  EXPECT_EQ(FormatClockQuery(GetParam().query), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockQueryFormatTest,
    ::testing::Values(
        // The offset's rounding (0.4 ms) is added to the bound, which is rounded up.
        FormatCase{"PreciseBehind", Query(12, 34, 56, 789, 60'400'000, 3'200'000, true),
                   "Clock time 12:34:56.789 UTC\nOffset +0.060 s \u00b1 0.004 s\n"},
        FormatCase{"PreciseAheadRoundedAway", Query(0, 0, 0, 5, -1'500'600'000, 1'000'000, true),
                   "Clock time 00:00:00.005 UTC\nOffset -1.501 s \u00b1 0.002 s\n"},
        // A bound of whole milliseconds and an offset on one stay as they are.
        FormatCase{"PreciseExact", Query(23, 59, 59, 999, 2'000'000, 12'000'000, true),
                   "Clock time 23:59:59.999 UTC\nOffset +0.002 s \u00b1 0.012 s\n"},
        FormatCase{"WholeSecond", Query(12, 34, 57, 0, 77'000'000, 556'000'000, false),
                   "Clock time 12:34:57 UTC\nOffset +0.077 s \u00b1 0.556 s\n"},
        FormatCase{"WholeSecondAhead", Query(1, 2, 3, 0, -3'600'250'400'000, 555'500'000, false),
                   "Clock time 01:02:03 UTC\nOffset -3600.250 s \u00b1 0.556 s\n"}),
    fixtures::ByLabel{});

// The whole-second figure on the simulated clock, its second begun at a chosen
// part of the clock's second: the offset printed holds the clock's true offset
// (the one it was set up with) within its bound, however far into its second
// the clock was and whatever CharDelay the run waited.
struct WholeSecondCase {
  std::string label;
  int charDelayMs;
  double phase;  // how far into its second the clock is as "U" reaches it
};

void PrintTo(const WholeSecondCase& c, std::ostream* out) { *out << c.label; }

class WholeSecondBoundTest : public fixtures::ClockLinkTest, public ::testing::WithParamInterface<WholeSecondCase> {};

TEST_P(WholeSecondBoundTest, TheIntervalPrintedHoldsTheClocksOffset) {
  const WholeSecondCase& c = GetParam();
  profile_.Set("Communication", "CharDelay", c.charDelayMs);
  // "U" goes out after three characters' CharDelay ("b", "0", "T"): the
  // clock's offset puts it that far into its second by then.
  constexpr std::int64_t kSecond = 1'000'000'000;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t uAt = std::int64_t{now.tv_sec} * kSecond + now.tv_nsec + 3LL * c.charDelayMs * 1'000'000 + 5'000'000;
  const auto wanted = static_cast<std::int64_t>(c.phase * static_cast<double>(kSecond));
  const std::int64_t offsetMs = 7000 + ((wanted - uAt % kSecond) % kSecond + kSecond) % kSecond / 1'000'000;
  sim::ClockConfig config;
  config.offset = std::chrono::milliseconds{offsetMs};
  auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);
  CCommPort port(CCommPort::WithoutStoredSettings{});
  ClockReading whole{};
  CString status;
  profile_.Set("Clock", "Kind", "Command");
  ASSERT_TRUE(QueryClock(port, clock->DevicePath().c_str(), whole, status)) << status.GetString();
  const ClockQuery query = WholeSecondQuery(whole);
  EXPECT_FALSE(query.precise);
  const std::int64_t truth = offsetMs * 1'000'000;
  EXPECT_LE(std::llabs(query.offsetNs - truth), query.boundNs)
      << c.label << ": offset " << query.offsetNs / 1'000'000 << " ms +- " << query.boundNs / 1'000'000
      << " ms, true " << offsetMs << " ms";
  // The bound is what the delays make it, not a second either way.
  EXPECT_LE(query.boundNs, kSecond / 2 + 100'000'000 + (c.charDelayMs > 100 ? c.charDelayMs * 1'000'000LL : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeSecondBoundTest,
                         ::testing::Values(WholeSecondCase{"LateInItsSecond", 100, 0.95},
                                           WholeSecondCase{"EarlyInItsSecond", 100, 0.02},
                                           WholeSecondCase{"LongCharDelay", 400, 0.8},
                                           WholeSecondCase{"LongCharDelayEarly", 400, 0.1}),
                         fixtures::ByLabel{});

}  // namespace
