// The receiver's delay from its bursts' stamps: the median, the spread of the
// bursts that agree, and those that do not left out as a reading leaves them.
#include "nmea/burst_delay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// An arbitrary second, far from 1970, so that no sum of stamps stays small.
constexpr std::int64_t kFirstSecond = 1'790'000'000;

// Bursts for consecutive seconds, each first byte `delaysMs[i]` after its second.
std::vector<nmea::BurstStamp> Stamps(const std::vector<double>& delaysMs) {
  std::vector<nmea::BurstStamp> stamps;
  for (std::size_t i = 0; i < delaysMs.size(); ++i) {
    const std::int64_t utcNs = (kFirstSecond + static_cast<std::int64_t>(i)) * kSecond;
    const std::int64_t at = utcNs + static_cast<std::int64_t>(delaysMs[i] * 1e6);
    stamps.push_back({utcNs, timespec{static_cast<time_t>(at / kSecond), static_cast<long>(at % kSecond)}});
  }
  return stamps;
}

struct DelayCase {
  const char* label;
  std::vector<double> delaysMs;
  bool found;
  double delayMs;   // the median of those used
  double spreadMs;  // their standard deviation
  double lowMs, highMs;
  int used;
};

TEST(DelayOfBursts, TheMedianOfTheBurstsThatAgree) {
  const DelayCase cases[] = {
      {"one burst", {70}, true, 70, 0, 70, 70, 1},
      {"all alike", {70, 70, 70, 70}, true, 70, 0, 70, 70, 4},
      {"an odd count", {68, 72, 70}, true, 70, 1.633, 68, 72, 3},
      {"an even count: the middle two's mean", {60, 80, 70, 74}, true, 72, 7.280, 60, 80, 4},
      {"a late burst left out", {70, 71, 69, 70, 190}, true, 70, 0.707, 69, 71, 4},
      {"an early one too", {70, 71, 69, 70, 10, 190}, true, 70, 0.707, 69, 71, 4},
      {"50 ms away still agrees", {70, 70, 120}, true, 70, 23.570, 70, 120, 3},
      {"before the second: a receiver behind the computer", {-30, -32, -28}, true, -30, 1.633, -32, -28, 3},
      {"no more than half agree", {70, 200, 400, 600}, false, 0, 0, 0, 0, 0},
      {"two apart", {70, 200}, false, 0, 0, 0, 0, 0},
      {"nothing heard", {}, false, 0, 0, 0, 0, 0},
  };
  for (const DelayCase& c : cases) {
    const std::optional<nmea::DelayFigures> figures = nmea::DelayOfBursts(Stamps(c.delaysMs));
    ASSERT_EQ(figures.has_value(), c.found) << c.label;
    if (!figures) continue;
    EXPECT_NEAR(static_cast<double>(figures->delayNs) / kMs, c.delayMs, 1e-3) << c.label;
    EXPECT_NEAR(static_cast<double>(figures->spreadNs) / kMs, c.spreadMs, 1e-3) << c.label;
    EXPECT_NEAR(static_cast<double>(figures->lowNs) / kMs, c.lowMs, 1e-3) << c.label;
    EXPECT_NEAR(static_cast<double>(figures->highNs) / kMs, c.highMs, 1e-3) << c.label;
    EXPECT_EQ(figures->used, c.used) << c.label;
    EXPECT_EQ(figures->heard, static_cast<int>(c.delaysMs.size())) << c.label;
  }
}

TEST(ReceiverFailure, TheReceiversOwnTextsAreKnownAndNoOthers) {
  EXPECT_TRUE(nmea::IsReceiverFailure("The GPS receiver has no fix.\n"));
  EXPECT_TRUE(nmea::IsReceiverFailure("No valid sentence from the GPS receiver.\n"));
  EXPECT_TRUE(nmea::IsReceiverFailure("The GPS receiver's port failed.\n"));
  EXPECT_FALSE(nmea::IsReceiverFailure("The GPS receiver has no fix."));  // not as ReadReceiver gives it
  EXPECT_FALSE(nmea::IsReceiverFailure("Couldn't open comm port!\n"));
  EXPECT_FALSE(nmea::IsReceiverFailure("No time line from the clock.\n"));
  EXPECT_FALSE(nmea::IsReceiverFailure(""));
}

}  // namespace
