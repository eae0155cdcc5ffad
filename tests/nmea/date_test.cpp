// Calendar days, the week-number fault, and what a burst's sentences name.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "case_names.h"
#include "nmea/burst_time.h"
#include "nmea/civil_date.h"
#include "nmea/sentence.h"

namespace {

using nmea::BurstVerdict;
using nmea::CivilDate;
using nmea::DaysFromCivil;

// The first four days pin the scale: day 0 is 1970-01-01 and the day before it is -1, so the count
// has to go on below zero. The loop then holds the two conversions against each other, which by
// itself would not notice both being shifted by the same amount.
TEST(CivilDate, KnownDaysAndTheRoundTrip) {
  EXPECT_EQ(DaysFromCivil({1970, 1, 1}), 0);
  EXPECT_EQ(DaysFromCivil({1969, 12, 31}), -1);
  // This is the day after the leap day of a century year that has one: 30 years of 365 days plus 7
  // leap days give 10957 for 2000-01-01, and January and February add 31 + 29.
  EXPECT_EQ(DaysFromCivil({2000, 3, 1}), 11017);
  EXPECT_EQ(DaysFromCivil({2026, 12, 16}), 20803);  // date -ud 2026-12-16 +%s, in days
  // Every day from 1980 to 2100 comes back as itself, one after the other.
  std::int64_t previous = DaysFromCivil({1979, 12, 31});
  // The range ends with 2100, a century year without a 29 February, so the loop runs through both
  // kinds of century.
  for (std::int64_t day = DaysFromCivil({1980, 1, 1}); day <= DaysFromCivil({2100, 12, 31}); ++day) {
    const CivilDate date = nmea::CivilFromDays(day);
    ASSERT_TRUE(nmea::IsValidDate(date)) << day;
    // Because previous is the last loop day, this asks both that the date converts back to day
    // itself and that no number is skipped or given twice. ASSERT stops at the first bad day
    // instead of reporting tens of thousands.
    ASSERT_EQ(DaysFromCivil(date), previous + 1);
    previous = day;
  }
}

// The tests below that take BuildDate() as their earliest day rest on these bounds; a build date
// that came out as 1970 or 0 would shift their whole window.
TEST(CivilDate, TheBuildDateIsARealDayOfThisCentury) {
  const CivilDate build = nmea::BuildDate();
  EXPECT_TRUE(nmea::IsValidDate(build));
  EXPECT_GE(build.year, 2024);
  EXPECT_LT(build.year, 2100);
}

// The two rollovers that happened: 1980-01-06 to 1999-08-22 to 2019-04-07.
TEST(WeekRollover, StepsOf1024WeeksUpToTheEarliestDay) {
  // 1024 weeks are 7168 days, and 1999-08-22 plus 7168 days is exactly this day, so one step lands
  // on the bound itself.
  const std::int64_t earliest = DaysFromCivil({2019, 4, 7});
  // The start value is one that no call should give, so a call that leaves steps unwritten fails
  // the first check.
  int steps = -1;
  EXPECT_EQ(nmea::CorrectWeekRollover(DaysFromCivil({1999, 8, 22}), earliest, steps), earliest);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(nmea::CorrectWeekRollover(DaysFromCivil({1980, 1, 6}), earliest, steps), earliest);
  EXPECT_EQ(steps, 2);
  // A day past the rollover keeps its distance: it comes out one day after the earliest day, not
  // clamped to it.
  EXPECT_EQ(nmea::CorrectWeekRollover(DaysFromCivil({1999, 8, 23}), earliest, steps),
            DaysFromCivil({2019, 4, 8}));
  EXPECT_EQ(steps, 1);
  // The earliest day is itself allowed, so equality takes no step.
  EXPECT_EQ(nmea::CorrectWeekRollover(earliest, earliest, steps), earliest);
  EXPECT_EQ(steps, 0);
  // 9000 days is more than one whole step of 7168, yet the day stays where it is: the correction
  // moves forward or not at all. Refusing days too far ahead is seen in TimeOfBurst's verdict
  // instead.
  EXPECT_EQ(nmea::CorrectWeekRollover(earliest + 9000, earliest, steps), earliest + 9000);
  EXPECT_EQ(steps, 0);
}

// Parses bodies written without their checksums, which WithChecksum supplies. It uses EXPECT
// because gtest's ASSERT macros need a function returning void; a body that does not parse fails
// the test and is left out of the result.
std::vector<nmea::Sentence> Sentences(std::initializer_list<const char*> bodies) {
  std::vector<nmea::Sentence> parsed;
  for (const char* body : bodies) {
    auto s = nmea::ParseSentence(nmea::WithChecksum(body));
    EXPECT_TRUE(s.has_value()) << body;
    // EXPECT goes on after a failure, so the optional may be empty here and must not be
    // dereferenced unchecked.
    if (s) parsed.push_back(*s);
  }
  return parsed;
}

// Builds the expected time from the date and the clock: 2026-12-16 10:11:12 is 20803 days plus
// 36,672,000 ms. The time of day stays below 86,400,000 ms, so int arithmetic holds it.
std::int64_t UtcMs(CivilDate date, int h, int m, int s, int ms = 0) {
  return DaysFromCivil(date) * nmea::kMsPerDay + ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// One burst and what TimeOfBurst must make of it. The last two fields count for the verdict Good
// alone.
struct BurstCase {
  const char* name;
  // Sentences in the order they arrive, without "*" and checksum.
  std::vector<const char*> bodies;
  BurstVerdict verdict;
  std::int64_t utcMs = 0;
  // How many times 1024 weeks had to be added to the date sent; utcMs already includes them.
  int rolloverSteps = 0;
};

// A fixed day, not the clock's, so the rows give the same result whenever the tests run.
const CivilDate kToday{2026, 12, 16};
// Fixed for the same reason, instead of the build date. With it the window runs from 2026-01-01 up
// to but not including 2045-08-17, 7168 days later.
const std::int64_t kEarliest = DaysFromCivil({2026, 1, 1});

// Rows with ZDA mostly carry a GGA or RMC as well, since ZDA brings the date but no fix. In the
// week-number rows 2007-05-02 plus 7168 days is 2026-12-16. 1980-01-06 needs three steps: two
// reach 2019-04-07, still before kEarliest, and the third reaches 2038-11-21. A two-digit 50 is
// read as 2050, past the window.
const BurstCase kBursts[] = {
    {"Multi GNSS RMC first",
     {"$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,A,V", "$GNVTG,,T,,M,0.0,N,0.0,K,A",
      "$GNGGA,101112.00,5230.1,N,01322.5,E,1,12,0.6,40.0,M,45.0,M,,", "$GNGSA,A,3,01,02,03,,,,,,,,,,1.0,0.6,0.8,1",
      "$GPGSV,1,1,01,01,40,083,46,1", "$GNGLL,5230.1,N,01322.5,E,101112.00,A,A"},
     BurstVerdict::Good, UtcMs(kToday, 10, 11, 12)},
    {"Older GP mix RMC last",
     {"$GPGGA,101112,5230.1,N,01322.5,E,1,08,0.9,40.0,M,45.0,M,,", "$GPGSA,A,3,01,02,03,,,,,,,,,,1.5,0.9,1.2",
      "$GPGSV,1,1,01,01,40,083,46", "$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,161226,,"},
     BurstVerdict::Good, UtcMs(kToday, 10, 11, 12)},
    {"Timing receiver GGA and ZDA",
     {"$GPGGA,101112.00,5230.1,N,01322.5,E,2,10,0.8,40.0,M,45.0,M,,", "$GPZDA,101112.00,16,12,2026,00,00"},
     BurstVerdict::Good, UtcMs(kToday, 10, 11, 12)},
    {"Fraction of the second",
     {"$GPRMC,101112.50,A,5230.1,N,01322.5,E,0.0,,161226,,,A"}, BurstVerdict::Good, UtcMs(kToday, 10, 11, 12, 500)},
    {"Midnight brings the new date",
     {"$GNRMC,000000.00,A,5230.1,N,01322.5,E,0.0,,010127,,,A", "$GNZDA,000000.00,01,01,2027,00,00"},
     BurstVerdict::Good, UtcMs({2027, 1, 1}, 0, 0, 0)},
    {"Last second of the year",
     {"$GNRMC,235959.00,A,5230.1,N,01322.5,E,0.0,,311226,,,A", "$GNZDA,235959.00,31,12,2026,00,00"},
     BurstVerdict::Good, UtcMs({2026, 12, 31}, 23, 59, 59)},
    {"Week number fault",
     {"$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,020507,,"}, BurstVerdict::Good,
     UtcMs({2007, 5, 2}, 10, 11, 12) + 7168 * nmea::kMsPerDay, 1},
    {"Week number fault in ZDA",
     {"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", "$GPZDA,101112.00,02,05,2007,00,00"},
     BurstVerdict::Good, UtcMs({2007, 5, 2}, 10, 11, 12) + 7168 * nmea::kMsPerDay, 1},
    {"Leap second", {"$GPGGA,235960.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", "$GPZDA,235960.00,31,12,2026,00,00"},
     BurstVerdict::LeapSecond, 0, 0},
    {"No fix",
     {"$GPRMC,101112.00,V,,,,,,,161226,,,N", "$GPGGA,101112.00,,,,,0,00,99.99,,,,,,", "$GPZDA,101112.00,16,12,2026,00,00"},
     BurstVerdict::NoFix, 0, 0},
    {"A fix but no date", {"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,"}, BurstVerdict::NoDate, 0, 0},
    {"Date only from a void RMC",
     {"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", "$GPRMC,101112.00,V,,,,,,,161226,,,N"},
     BurstVerdict::NoDate, 0, 0},
    {"Only other sentences", {"$GPGSV,1,1,01,01,40,083,46", "$GPGSA,A,1,,,,,,,,,,,,,,,"}, BurstVerdict::NoSentence, 0, 0},
    {"Times disagree",
     {"$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,A", "$GNGGA,101113.00,5230.1,N,01322.5,E,1,12,0.6,40.0,M,45.0,M,,"},
     BurstVerdict::Disagree, 0, 0},
    // The window of dates: from the build date to 1024 weeks on, or the
    // week-number fault's whole steps behind it; never moved back from the future.
    {"ZDA year 2150", {"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", "$GPZDA,101112.00,17,12,2150,00,00"},
     BurstVerdict::OutOfRange, 0, 0},
    {"ZDA year 2611", {"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", "$GPZDA,101112.00,17,12,2611,00,00"},
     BurstVerdict::OutOfRange, 0, 0},
    {"ZDA year 9999", {"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", "$GPZDA,101112.00,31,12,9999,00,00"},
     BurstVerdict::OutOfRange, 0, 0},
    {"ZDA before GPS began", {"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", "$GPZDA,101112.00,14,10,1066,00,00"},
     BurstVerdict::OutOfRange, 0, 0},
    {"RMC two digits past the window", {"$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,160750,,"}, BurstVerdict::OutOfRange, 0, 0},
    {"RMC the day before GPS began", {"$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,050180,,"}, BurstVerdict::OutOfRange, 0, 0},
    {"RMC the day GPS began", {"$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,060180,,"}, BurstVerdict::Good,
     UtcMs({1980, 1, 6}, 10, 11, 12) + 3 * 7168 * nmea::kMsPerDay, 3},
    {"Dates disagree",
     {"$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,A", "$GNZDA,101112.00,17,12,2026,00,00"},
     BurstVerdict::Disagree, 0, 0},
};

class BurstTable : public testing::TestWithParam<BurstCase> {};

TEST_P(BurstTable, NamesTheSecond) {
  const BurstCase& c = GetParam();
  std::vector<nmea::Sentence> sentences;
  for (const char* body : c.bodies) {
    // Parsed here and not through Sentences, because a test body returns void and can ASSERT: a
    // row with a mistyped sentence stops at once instead of judging a shorter burst.
    auto s = nmea::ParseSentence(nmea::WithChecksum(body));
    ASSERT_TRUE(s.has_value()) << body;
    sentences.push_back(*s);
  }
  const nmea::BurstTime time = nmea::TimeOfBurst(sentences, kEarliest);
  EXPECT_EQ(time.verdict, c.verdict);
  // Without a Good verdict there is no time to compare, and the zeros in those rows are mere
  // fillers.
  if (c.verdict != BurstVerdict::Good) return;
  EXPECT_EQ(time.utcMs, c.utcMs);
  EXPECT_EQ(time.rolloverSteps, c.rolloverSteps);
}

INSTANTIATE_TEST_SUITE_P(Bursts, BurstTable, testing::ValuesIn(kBursts),
                         [](const testing::TestParamInfo<BurstCase>& param) {
                           // gtest accepts letters, digits and underscores in these names and
                           // wants them distinct, so the row's text is converted first; two rows
                           // of the same name would clash.
                           return case_names::FromText(param.param.name);
                         });

// The build date moves, so the test checks a range and not one day. The sentence's 2007-05-02
// becomes 2026-12-16 after one step; a program built after that day needs a second, hence at least
// one step and no exact count.
TEST(BurstTime, TheWeekNumberFaultIsCorrectedToAfterTheBuildDate) {
  const auto sentences = Sentences({"$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,020507,,"});
  const std::int64_t earliest = DaysFromCivil(nmea::BuildDate());
  const nmea::BurstTime time = nmea::TimeOfBurst(sentences, earliest);
  ASSERT_EQ(time.verdict, BurstVerdict::Good);
  EXPECT_GE(time.rolloverSteps, 1);
  EXPECT_GE(time.utcMs / nmea::kMsPerDay, earliest);
  // With the lower bound above, this leaves a span of exactly 7168 days, in which only one whole
  // number of steps can land.
  EXPECT_LT(time.utcMs / nmea::kMsPerDay, earliest + nmea::kWeekRolloverDays);
}

// Both edges of the window, from whatever build date: its last day is taken
// as it is, the day after it is refused, and the day before the build date is
// the week-number fault.
TEST(BurstTime, TheWindowRunsFromTheBuildDateFor1024Weeks) {
  const std::int64_t earliest = DaysFromCivil(nmea::BuildDate());
  // Makes a burst for any day. ZDA is used because its four-digit year names the day without a
  // guess at the century, and the GGA supplies the fix. Sentences has finished with the local
  // buffer before the lambda returns.
  auto zda = [](std::int64_t day) {
    const CivilDate d = nmea::CivilFromDays(day);
    char body[80];
    std::snprintf(body, sizeof body, "$GPZDA,101112.00,%02d,%02d,%04d,00,00", d.day, d.month, d.year);
    return Sentences({"$GPGGA,101112.00,5230.1,N,01322.5,E,1,10,0.8,40.0,M,45.0,M,,", body});
  };
  const nmea::BurstTime first = nmea::TimeOfBurst(zda(earliest), earliest);
  ASSERT_EQ(first.verdict, BurstVerdict::Good);
  EXPECT_EQ(first.rolloverSteps, 0);
  // The window counts its first day, so the last one is 7167 days after it.
  const nmea::BurstTime last = nmea::TimeOfBurst(zda(earliest + nmea::kWeekRolloverDays - 1), earliest);
  ASSERT_EQ(last.verdict, BurstVerdict::Good);
  EXPECT_EQ(last.utcMs / nmea::kMsPerDay, earliest + nmea::kWeekRolloverDays - 1);
  EXPECT_EQ(last.rolloverSteps, 0);
  EXPECT_EQ(nmea::TimeOfBurst(zda(earliest + nmea::kWeekRolloverDays), earliest).verdict, BurstVerdict::OutOfRange);
  // One step takes earliest - 1 to earliest + 7167, the same day as last above. The step count is
  // what tells the two apart.
  const nmea::BurstTime before = nmea::TimeOfBurst(zda(earliest - 1), earliest);
  ASSERT_EQ(before.verdict, BurstVerdict::Good);
  EXPECT_EQ(before.utcMs / nmea::kMsPerDay, earliest - 1 + nmea::kWeekRolloverDays);
  EXPECT_EQ(before.rolloverSteps, 1);
}

}  // namespace
