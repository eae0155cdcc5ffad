// The pulse tracker on sequences of edge stamps: whole seconds accepted within
// the jitter bound and the raw clock's rate error, glitches and a pulse that
// has moved, missed pulses, long gaps and stamps read twice.
#include "clocklink/pulse.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Verdict = CPulseTracker::Verdict;
// Stamps are in nanoseconds, so kS is 1'000'000'000. The 64-bit type matters: 3 * kS already
// overflows 32 bits.
constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kMs = 1000 * kUs;
constexpr std::int64_t kS = 1000 * kMs;
// A raw clock that has run a while: large, and not on a whole second.
constexpr std::int64_t kBase = 123'456 * kS + 789 * kMs;

// One sequence of edges, with one verdict expected for each edge in the same order.
struct Case {
  const char* name;
  std::vector<std::int64_t> edges;  // after kBase
  std::vector<Verdict> verdicts;
  // The stamp of the last accepted edge, exactly as given and not rounded to a second; empty when
  // no edge was accepted.
  std::optional<std::int64_t> second;  // after kBase
};

class PulseCases : public ::testing::TestWithParam<Case> {};

TEST_P(PulseCases, JudgesEachEdge) {
  const Case& c = GetParam();
  // An assertion, not an expectation: the loop indexes verdicts by the edge's position and would
  // read past its end.
  ASSERT_EQ(c.edges.size(), c.verdicts.size());
  CPulseTracker tracker;  // 1 ms jitter, 500 ppm, 60 s
  // One tracker takes the whole sequence, since a verdict depends on the edges before it.
  for (std::size_t i = 0; i < c.edges.size(); ++i) {
    EXPECT_EQ(tracker.Add(kBase + c.edges[i]), c.verdicts[i]) << c.name << ", edge " << i;
  }
  if (c.second) {
    // Stops the test here if empty, because the next line dereferences the optional.
    ASSERT_TRUE(tracker.SecondStart().has_value()) << c.name;
    EXPECT_EQ(*tracker.SecondStart(), kBase + *c.second) << c.name;
  } else {
    EXPECT_FALSE(tracker.SecondStart().has_value()) << c.name;
  }
}

using V = Verdict;
// The bound is 1 ms plus 500 ppm of the gap: 1.5 ms after one second, so 1400 us passes and 1600
// us fails; 6 ms after ten, so 5 ms passes and 7 ms fails. A rejected edge can still be the start
// for a later one: 2.4 s is refused, then 3.4 s is accepted a second after it.
INSTANTIATE_TEST_SUITE_P(
    Edges, PulseCases,
    ::testing::Values(
        Case{"one edge", {0}, {V::First}, std::nullopt},
        Case{"steady", {0, kS, 2 * kS}, {V::First, V::Accepted, V::Accepted}, 2 * kS},
        Case{"jitter within bound", {0, kS + 1400 * kUs, 2 * kS - 100 * kUs},
             {V::First, V::Accepted, V::Accepted}, 2 * kS - 100 * kUs},
        Case{"too far off a second", {0, kS + 1600 * kUs}, {V::First, V::Rejected}, std::nullopt},
        Case{"early by more than the bound", {0, kS - 2 * kMs}, {V::First, V::Rejected}, std::nullopt},
        Case{"glitch between pulses is passed over", {0, kS, kS + 300 * kMs, 2 * kS},
             {V::First, V::Accepted, V::Rejected, V::Accepted}, 2 * kS},
        Case{"missed pulses", {0, 3 * kS + 500 * kUs}, {V::First, V::Accepted}, 3 * kS + 500 * kUs},
        Case{"the rate error grows with the gap", {0, 10 * kS + 5 * kMs}, {V::First, V::Accepted},
             10 * kS + 5 * kMs},
        Case{"but not without limit", {0, 10 * kS + 7 * kMs}, {V::First, V::Rejected}, std::nullopt},
        Case{"a gap too long starts afresh", {0, 61 * kS, 62 * kS}, {V::First, V::Rejected, V::Accepted},
             62 * kS},
        Case{"the pulse moved: relocks on the new one", {0, kS, 2 * kS + 400 * kMs, 3 * kS + 400 * kMs},
             {V::First, V::Accepted, V::Rejected, V::Accepted}, 3 * kS + 400 * kMs},
        Case{"half a second apart", {0, 500 * kMs, kS}, {V::First, V::Rejected, V::Accepted}, kS},
        Case{"the same stamp read twice", {0, 0, kS, kS}, {V::First, V::Duplicate, V::Accepted, V::Duplicate},
             kS},
        Case{"stamps going backwards", {kS, 0}, {V::First, V::Rejected}, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name = param.param.name;
      // GoogleTest takes only letters, digits and underscores here, and names must stay unique
      // after the replacement.
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
