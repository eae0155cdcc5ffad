// What horalink-sync --query prints: the offset to the millisecond, and a
// bound that, rounded for printing, still holds what the reading holds.

#include "clocklink/clock_query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "fixtures.h"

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
        FormatCase{"WholeSecond", Query(12, 34, 57, 0, 22'000'000, 500'000'000, false),
                   "Clock time 12:34:57 UTC\nOffset +0.022 s \u00b1 0.5 s\n"},
        FormatCase{"WholeSecondAhead", Query(1, 2, 3, 0, -3'600'250'000'000, 500'000'000, false),
                   "Clock time 01:02:03 UTC\nOffset -3600.250 s \u00b1 0.5 s\n"}),
    fixtures::ByLabel{});

}  // namespace
