// Cutting the bytes into bursts by the line's quiet gaps.
#include "nmea/burst.h"

#include <gtest/gtest.h>

#include "nmea/sentence.h"

namespace {

using nmea::BurstCollector;

constexpr std::int64_t kMs = 1'000'000;
const timespec kSystem{1'800'000'000, 0};

std::string Rmc() { return nmea::WithChecksum("$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,A") + "\r\n"; }
std::string Gga() {
  return nmea::WithChecksum("$GNGGA,101112.00,5230.1,N,01322.5,E,1,12,0.6,40.0,M,45.0,M,,") + "\r\n";
}

TEST(BurstCollector, StampsEachBurstByItsFirstByteAfterTheGap) {
  BurstCollector collector(0);
  // Paced: the burst arrives in pieces a few milliseconds apart.
  const std::string burst = Rmc() + Gga();
  collector.Add(burst.substr(0, 10), 500 * kMs, kSystem);
  collector.Add(burst.substr(10, 40), 510 * kMs, kSystem);
  collector.Add(burst.substr(50), 560 * kMs, kSystem);
  EXPECT_FALSE(collector.Next().has_value()) << "over before the gap";
  EXPECT_EQ(collector.EndsAt(), 560 * kMs + nmea::kQuietGapNs);
  collector.Quiet(600 * kMs);
  EXPECT_FALSE(collector.Next().has_value());
  collector.Quiet(660 * kMs);
  auto first = collector.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->firstByteRaw, 500 * kMs);
  EXPECT_TRUE(first->afterGap);
  EXPECT_EQ(first->sentences.size(), 2u);
  EXPECT_EQ(first->rejectedLines, 0);
  EXPECT_FALSE(collector.EndsAt().has_value());

  // Unpaced: the next one all at once; a third ends the second without a Quiet.
  collector.Add(burst, 1500 * kMs, kSystem);
  collector.Add(burst, 2500 * kMs, kSystem);
  auto second = collector.Next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->firstByteRaw, 1500 * kMs);
  EXPECT_EQ(second->sentences.size(), 2u);
}

TEST(BurstCollector, ABurstUnderWayWhenListeningBeganIsNotTimed) {
  BurstCollector collector(1000 * kMs);
  const std::string burst = Rmc() + Gga();
  // The port opened in the middle of a sentence.
  collector.Add(burst.substr(20), 1030 * kMs, kSystem);
  collector.Quiet(1200 * kMs);
  auto cut = collector.Next();
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(cut->afterGap);
  EXPECT_EQ(cut->sentences.size(), 1u) << "the whole GGA is still a sentence";
  EXPECT_EQ(cut->rejectedLines, 1) << "the rest of the RMC is not";
  collector.Add(burst, 2000 * kMs, kSystem);
  collector.Quiet(2200 * kMs);
  auto whole = collector.Next();
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(whole->afterGap);
}

TEST(BurstCollector, LinesTooLongOrCutShortAreRejectedWhole) {
  BurstCollector collector(0);
  // A line with no end for a long while, then a good sentence.
  const std::string flood(500, 'A');
  collector.Add(flood + Rmc().substr(1), 500 * kMs, kSystem);  // "$" lost: all one long line
  collector.Add(Gga(), 501 * kMs, kSystem);
  collector.Add(Rmc().substr(0, 30), 502 * kMs, kSystem);  // cut by the line falling quiet
  collector.Quiet(700 * kMs);
  auto burst = collector.Next();
  ASSERT_TRUE(burst.has_value());
  ASSERT_EQ(burst->sentences.size(), 1u);
  EXPECT_EQ(burst->sentences[0].type, nmea::SentenceType::GGA);
  EXPECT_EQ(burst->rejectedLines, 2);
  EXPECT_EQ(burst->checksummedLines, 1);
}

}  // namespace
