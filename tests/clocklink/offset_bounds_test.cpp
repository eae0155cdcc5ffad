// The arithmetic of a burst: what each poll allows, and what the good polls
// agree on. Polls are made from a known true offset, so every case can check
// that the truth stays inside what is agreed.

#include "clocklink/offset_bounds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using precise::Agree;
using precise::kNsPerDay;
using precise::kNsPerSecond;
using precise::Poll;
using precise::PollBounds;

constexpr std::int64_t kMs = 1'000'000;

// A poll of a clock whose time of day is `offset` ahead of the time base:
// "U" written at `sentMs`, the clock reads its time `readsAfterMs` later, the
// line's first byte is read `firstByteAfterMs` after that: one character's
// time at 9600 baud on a port that hands bytes over as they come off the
// wire, none on one that hands over the whole line at once, more on a line
// held up. `wrongBy` seconds are added to what the clock reports (a garbled
// line).
struct PollSpec {
  std::int64_t sentMs;
  std::int64_t readsAfterMs = 6;
  std::int64_t firstByteAfterMs = 1;
  int wrongBy = 0;
};

Poll MakePoll(std::int64_t offsetNs, const PollSpec& spec) {
  const std::int64_t sent = spec.sentMs * kMs;
  const std::int64_t reads = sent + spec.readsAfterMs * kMs;
  std::int64_t clockOfDay = (reads + offsetNs) % kNsPerDay;
  if (clockOfDay < 0) clockOfDay += kNsPerDay;
  Poll poll;
  poll.secondOfDay = static_cast<int>((clockOfDay / kNsPerSecond + spec.wrongBy + 86'400) % 86'400);
  poll.sentNs = sent;
  poll.firstByteNs = reads + spec.firstByteAfterMs * kMs;
  return poll;
}

bool Allows(const precise::Bounds& b, std::int64_t offsetNs) {
  const std::int64_t shift = ((offsetNs - b.low) / kNsPerDay) * kNsPerDay;  // round to b's day
  const std::int64_t near = offsetNs - shift;
  for (const std::int64_t candidate : {near - kNsPerDay, near, near + kNsPerDay}) {
    if (b.low <= candidate && candidate <= b.high) return true;
  }
  return false;
}

TEST(OffsetBoundsTest, OnePollAllowsJustOverASecond) {
  Poll poll;
  poll.secondOfDay = 10;
  poll.sentNs = 1000 * kMs;
  poll.firstByteNs = 1008 * kMs;
  const precise::Bounds b = PollBounds(poll);
  // The clock read its time between 1000 ms and 1008 ms, and then it was
  // 10.000 to 10.999 s. Whatever the line's time on the wire at the port's
  // speed, the first byte may have come as soon as the clock sent it.
  EXPECT_EQ(b.low, 10 * kNsPerSecond - 1008 * kMs);
  EXPECT_EQ(b.high, 11 * kNsPerSecond - 1000 * kMs);
  EXPECT_EQ(b.Width(), kNsPerSecond + 8 * kMs);
}

struct AgreeCase {
  std::string label;
  std::int64_t offsetMs;
  std::vector<PollSpec> polls;
  std::vector<bool> agrees;
  std::int64_t widestMs;  // what is agreed is at most this wide
};

void PrintTo(const AgreeCase& c, std::ostream* out) { *out << c.label; }

class OffsetAgreementTest : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(OffsetAgreementTest, KeepsTheTruthAndDropsWhatContradictsIt) {
  const AgreeCase& c = GetParam();
  const std::int64_t offset = c.offsetMs * kMs;
  std::vector<Poll> polls;
  for (const PollSpec& spec : c.polls) polls.push_back(MakePoll(offset, spec));

  const auto agreement = Agree(polls);
  ASSERT_TRUE(agreement.has_value());
  EXPECT_EQ(agreement->agrees, c.agrees);
  EXPECT_TRUE(Allows(agreement->bounds, offset))
      << "agreed [" << agreement->bounds.low << ", " << agreement->bounds.high << ") misses " << offset;
  EXPECT_LE(agreement->bounds.Width(), c.widestMs * kMs);
  int count = 0;
  for (const bool a : c.agrees) count += a ? 1 : 0;
  EXPECT_EQ(agreement->count, count);
}

// The clock's second changes at time base 1000 ms - 250 ms = 750 ms (offset +250 ms).
INSTANTIATE_TEST_SUITE_P(
    Bursts, OffsetAgreementTest,
    ::testing::Values(
        // One reading just before the change, one just after: the change lies
        // between the latest "U" before it and the first line after it.
        AgreeCase{"SecondChangesBetweenTwoPolls", 250, {{700}, {740}, {770}}, {true, true, true}, 40},
        // A poll whose reading falls 1 ms after the change pins the low side.
        // Readings 1 ms either side of the change pin it down to the lag
        // from "U" to the first byte.
        AgreeCase{"PollsEitherSideOfTheChange", 250, {{100}, {743}, {744}}, {true, true, true}, 9},
        // Lines handed over whole the moment the clock sends them, as a USB,
        // network or pseudo-terminal port does: still inside what each allows.
        AgreeCase{"LinesDeliveredAtOnce", 250, {{100, 6, 0}, {743, 6, 0}, {744, 6, 0}}, {true, true, true}, 8},
        // At 2400 baud the first byte comes a character's time, 4 ms, after the clock sent it.
        AgreeCase{"SlowLinePaced", 250, {{100, 6, 4}, {743, 6, 4}, {744, 6, 4}}, {true, true, true}, 12},
        // A line held up on its way only weakens its own lower bound.
        AgreeCase{"LateReply", 250, {{700}, {740, 6, 300}, {770}}, {true, true, true}, 40},
        // A garbled second, one off: outvoted by the polls around it and dropped.
        AgreeCase{"ContradictingPoll", 250, {{700}, {720, 6, 1, 1}, {730}, {740}, {770}, {780}},
                  {true, false, true, true, true, true}, 40},
        AgreeCase{"ContradictingPollFarOff", -1500, {{470}, {490, 6, 1, -1}, {500}, {510}, {520}},
                  {true, false, true, true, true}, 40},
        // A negative offset, and a burst across the clock's midnight.
        AgreeCase{"NegativeOffset", -1300, {{250}, {290}, {320}}, {true, true, true}, 40},
        AgreeCase{"AcrossMidnight", kNsPerDay / kMs - 250, {{230}, {240}, {250}}, {true, true, true}, 20}),
    fixtures::ByLabel{});

// The offset a reading gives. A clock that reads its time as it starts its
// line, a while after "U", pulls the middle of the bounds away from the truth;
// taking each poll's moment as its first byte less one character's time on
// the port pins the change of second down between the polls either side of
// it. Whatever the polls say, the guess stays inside the bounds.
struct GuessCase {
  std::string label;
  std::vector<PollSpec> polls;
  std::int64_t readAheadMs;   // one character's time, as the port delivers them
  std::int64_t withinMs;      // of the truth, at most
};

void PrintTo(const GuessCase& c, std::ostream* out) { *out << c.label; }

class LikelyOffsetTest : public ::testing::TestWithParam<GuessCase> {};

TEST_P(LikelyOffsetTest, StaysInsideTheBoundsAndNearTheTruth) {
  const GuessCase& c = GetParam();
  const std::int64_t offset = 250 * kMs;  // the second changes at time base 750 ms
  std::vector<Poll> polls;
  for (const PollSpec& spec : c.polls) polls.push_back(MakePoll(offset, spec));
  const auto agreement = Agree(polls);
  ASSERT_TRUE(agreement.has_value());
  const precise::Bounds& b = agreement->bounds;

  const std::int64_t guess = precise::LikelyOffset(polls, *agreement, c.readAheadMs * kMs);
  EXPECT_GE(guess, b.low);
  EXPECT_LE(guess, b.high);
  EXPECT_LE(std::abs(guess - offset), c.withinMs * kMs) << "guess " << guess << " middle " << b.Middle();
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, LikelyOffsetTest,
    ::testing::Values(
        // The clock reads its time 6 ms after "U"; its first byte comes one
        // character, 1 ms, later. The middle of the bounds is 3 ms late.
        GuessCase{"PacedLine", {{100}, {743}, {744}}, 1, 1},
        GuessCase{"LinesDeliveredAtOnce", {{100, 6, 0}, {743, 6, 0}, {744, 6, 0}}, 0, 1},
        // The read of the line just before the change returned 4 ms late, so
        // that poll's moment falls after that of the poll timed a second later
        // just after the change: taken halfway, and kept inside the bounds.
        GuessCase{"MomentsCross", {{100}, {743, 6, 5}, {1744}}, 1, 2},
        // A clock that reads its time as soon as "U" reaches it and then takes
        // 6 ms to answer breaks the guess, but not the bounds: the guess is
        // off by up to that time and no more.
        GuessCase{"ReadsAsSoonAsUArrives", {{100, 0, 7}, {749, 0, 7}, {750, 0, 7}}, 1, 7}),
    fixtures::ByLabel{});

TEST(OffsetBoundsTest, TheGuessIsTheMiddleWithoutAnAgreeingPoll) {
  const std::int64_t offset = 250 * kMs;
  const std::vector<Poll> polls{MakePoll(offset, {100}), MakePoll(offset, {743}), MakePoll(offset, {744})};
  auto agreement = Agree(polls);
  ASSERT_TRUE(agreement.has_value());
  agreement->agrees.assign(polls.size(), false);
  EXPECT_EQ(precise::LikelyOffset(polls, *agreement, kMs), agreement->bounds.Middle());
}

TEST(OffsetBoundsTest, NoPollsOrTwoEvenGroupsGiveNothing) {
  EXPECT_FALSE(Agree({}).has_value());
  // Two polls a whole second apart in what they report: no telling which is right.
  const std::int64_t offset = 250 * kMs;
  const std::vector<Poll> polls{MakePoll(offset, {100}), MakePoll(offset, {200, 6, 1, 2})};
  EXPECT_FALSE(Agree(polls).has_value());
  // One garbled poll among three good ones, where the good ones are not all
  // close to the change: it and the good poll it contradicts are each backed
  // by the same two others.
  const std::vector<Poll> even{MakePoll(offset, {700}), MakePoll(offset, {720, 6, 1, 1}),
                               MakePoll(offset, {740}), MakePoll(offset, {770})};
  EXPECT_FALSE(Agree(even).has_value());
}

}  // namespace
