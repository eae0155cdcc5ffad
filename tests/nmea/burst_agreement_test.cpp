// Which bursts a receiver's neighbours confirm, and the bound over those used.
#include "nmea/burst_agreement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "case_names.h"

namespace {

// Feeds hand-built bursts to ConfirmedByNeighbours and clock offsets to SummariseOffsets, and
// checks the results against tables. In the first half each case pairs the times bursts name with
// the times they arrived, and expects one flag per burst. In the second half the expected count of
// samples used is fixed, while the bound is checked by its properties, from the flags the summary
// itself returns. The two halves share only the time constants.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// Any day, far from 1970, so that differences are what count.
constexpr std::int64_t kUtc = 1'797'465'600 * kSecond;
// Arrival times have their own origin, unrelated to kUtc, so a case can only turn on how far each
// clock moves between bursts.
constexpr std::int64_t kRaw = 5'000 * kSecond;

// A burst naming `utcS` seconds after kUtc (plus `utcMs`), arriving `rawMs` after kRaw.
nmea::HeardBurst B(std::int64_t utcS, std::int64_t rawMs, std::int64_t utcMs = 0) {
  // The order matters: both members take plain nanosecond counts, so swapping named time and
  // arrival would still compile.
  return nmea::HeardBurst{kUtc + utcS * kSecond + utcMs * kMs, kRaw + rawMs * kMs};
}

// A receiver of five bursts a second (.0, .2, ...), `count` of them.
std::vector<nmea::HeardBurst> FiveASecond(int count) {
  std::vector<nmea::HeardBurst> bursts;
  // Burst 7 names second 1 plus 400 ms and arrives at 70 + 1400 = 1470 ms, so each burst arrives
  // 70 ms after the time it names.
  for (int i = 0; i < count; ++i) bursts.push_back(B(i / 5, 70 + i * 200, i % 5 * 200));
  return bursts;
}

struct AgreeCase {
  const char* name;
  std::vector<nmea::HeardBurst> bursts;
  // One flag per burst, in the order of `bursts`.
  std::vector<bool> confirmed;
};

// The allowance is pinned from both sides: arrival steps of 1040 and 965 ms pass for a named
// second, a step of 1060 ms does not. With eleven bursts at five a second, only bursts 0, 5 and 10
// have partners whole seconds away on both later or earlier seconds, enough for three. "Across
// midnight" works because kUtc is a whole multiple of 86,400 seconds; moving it must keep that.
const AgreeCase kAgreeCases[] = {
    {"Three in a row", {B(0, 70), B(1, 1070), B(2, 2071)}, {true, true, true}},
    {"Only two", {B(0, 70), B(1, 1070)}, {false, false}},
    {"One burst", {B(0, 70)}, {false}},
    {"One an hour off in the middle", {B(0, 70), B(1, 1070), B(3602, 2070), B(3, 3070), B(4, 4070), B(5, 5070)},
     {false, false, false, true, true, true}},
    {"One an hour off at the start", {B(3600, 70), B(1, 1070), B(2, 2070), B(3, 3070)}, {false, true, true, true}},
    {"Every other an hour off", {B(0, 70), B(3601, 1070), B(2, 2070), B(3603, 3070), B(4, 4070)},
     {false, false, false, false, false}},
    {"The date a day off", {B(0, 70), B(1, 1070), B(86402, 2070), B(3, 3070)}, {false, false, false, false}},
    {"A second skipped", {B(0, 70), B(1, 1070), B(3, 2070), B(4, 3070)}, {false, false, false, false}},
    {"Time standing still", {B(0, 70), B(0, 1070), B(0, 2070), B(0, 3070)}, {false, false, false, false}},
    {"Seconds counted twice as fast", {B(0, 70), B(1, 570), B(2, 1070), B(3, 1570)}, {false, false, false, false}},
    {"Arrival 60 ms out of step", {B(0, 70), B(1, 1070), B(2, 2130), B(3, 3130)}, {false, false, false, false}},
    {"Arrival within the allowance", {B(0, 70), B(1, 1110), B(2, 2075)}, {true, true, true}},
    {"A gap in hearing breaks the run", {B(0, 70), B(1, 1070), B(2, 4070), B(3, 5070), B(4, 6070)},
     {false, false, true, true, true}},
    {"Five a second judged second by second", FiveASecond(15), std::vector<bool>(15, true)},
    {"Five a second, one second short", FiveASecond(11),
     {true, false, false, false, false, true, false, false, false, false, true}},
    {"Every other second", {B(0, 70), B(2, 2070), B(4, 4070)}, {true, true, true}},
    {"One burst lost on the line", {B(0, 70), B(1, 1070), B(3, 3070)}, {true, true, true}},
    {"Two seconds named, one gone by", {B(0, 70), B(2, 1070), B(4, 2070)}, {false, false, false}},
    {"Two runs interleaved an hour apart", {B(0, 70), B(3601, 1070), B(2, 2070), B(3603, 3070), B(4, 4070), B(3605, 5070)},
     {false, false, false, false, false, false}},
    {"Across midnight", {B(-1, 70), B(0, 1070), B(1, 2070)}, {true, true, true}},
};

class Agreement : public testing::TestWithParam<AgreeCase> {};

TEST_P(Agreement, OnlyBurstsInARunOfThreeAreConfirmed) {
  // Comparing whole vectors also catches a result of the wrong length.
  EXPECT_EQ(nmea::ConfirmedByNeighbours(GetParam().bursts), GetParam().confirmed);
}

INSTANTIATE_TEST_SUITE_P(Bursts, Agreement, testing::ValuesIn(kAgreeCases),
                         [](const testing::TestParamInfo<AgreeCase>& param) {
                           // GoogleTest accepts no spaces or punctuation in these names and wants
                           // them unique, so two case texts must not reduce to the same name.
                           return case_names::FromText(param.param.name);
                         });

struct SummaryCase {
  const char* name;
  std::vector<std::int64_t> offsetsMs;
  int used;
};

// 400 is dropped from its case, yet -40 and 45 both stay although they lie 85 ms apart.
const SummaryCase kSummaryCases[] = {
    // Half the range around the mean (2.5 +- 5.5) leaves the 9 ms sample outside.
    {"Skewed", {0, 0, 1, 9}, 4},
    {"Even", {3, 3, 3}, 3},
    {"One far off left out", {0, 1, 2, 400}, 3},
    {"Spread wide", {-40, 0, 45}, 3},
    {"Negative", {-70, -69, -60, -72}, 4},
};

class Summary : public testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, TheBoundCoversEverySampleUsed) {
  const SummaryCase& c = GetParam();
  std::vector<std::int64_t> offsets;
  // At this size a sum of six offsets would overflow 64 bits, and a double moves in steps of 256
  // ns.
  for (const std::int64_t ms : c.offsetsMs) offsets.push_back(kUtc + ms * kMs);
  const nmea::OffsetSummary summary = nmea::SummariseOffsets(offsets, 50 * kMs);
  EXPECT_EQ(summary.usedCount, c.used);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (!summary.used[i]) continue;
    EXPECT_LE(summary.estimate - summary.farthestNs, offsets[i]) << c.offsetsMs[i] << " ms";
    EXPECT_GE(summary.estimate + summary.farthestNs, offsets[i]) << c.offsetsMs[i] << " ms";
  }
  // And no wider than the samples make it.
  std::int64_t low = offsets.front() + kSecond, high = offsets.front() - kSecond;
  // The starting values lie a second beyond the first sample on the wrong sides, so the first used
  // sample replaces both. This needs samples within a second of each other.
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (summary.used[i]) low = std::min(low, offsets[i]), high = std::max(high, offsets[i]);
  }
  // For three equal samples the width is 0, so the bound must be exactly 0.
  EXPECT_LE(summary.farthestNs, high - low);
}

INSTANTIATE_TEST_SUITE_P(Offsets, Summary, testing::ValuesIn(kSummaryCases),
                         [](const testing::TestParamInfo<SummaryCase>& param) {
                           return case_names::FromText(param.param.name);
                         });

}  // namespace
