// The precise reading against the simulated clock, on a pseudo-terminal: the
// clock runs at a known offset from the computer's clock, so the reading must
// find that offset within the uncertainty it reports.

#include "clocklink/precise_reading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "fixtures.h"
#include "sim/sim_clock.h"

namespace {

using sim::ClockConfig;
using sim::EchoMode;

constexpr std::int64_t kMs = 1'000'000;

// The clock as the reading is meant for: a prompt echo, and a reply a few
// milliseconds after "TU" that wanders by a few more.
ClockConfig TypicalClock(std::chrono::milliseconds offset) {
  ClockConfig config;
  config.echoDelay = std::chrono::milliseconds(1);
  config.replyDelay = std::chrono::milliseconds(5);
  config.jitter = std::chrono::milliseconds(2);
  config.offset = offset;
  return config;
}

class PreciseReadingTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    port_ = std::make_unique<CCommPort>(CCommPort::WithoutStoredSettings{});
  }

  bool Read(const std::string& device) {
    return ReadClockPrecisely(*port_, device.c_str(), reading_, status_);
  }

  std::unique_ptr<CCommPort> port_;
  PreciseReading reading_;
  CString status_ = "from before";
};

struct OffsetCase {
  std::string label;
  std::int64_t offsetMs;
};

void PrintTo(const OffsetCase& c, std::ostream* out) { *out << c.label; }

class PreciseOffsetTest : public PreciseReadingTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(PreciseOffsetTest, FindsTheOffsetWithinWhatItClaims) {
  const std::int64_t offset = GetParam().offsetMs * kMs;
  const auto clock = fixtures::StartClock(TypicalClock(std::chrono::milliseconds(GetParam().offsetMs)));
  ASSERT_NE(clock, nullptr);

  ASSERT_TRUE(Read(clock->DevicePath())) << status_.GetString();
  EXPECT_TRUE(status_.IsEmpty());
  EXPECT_FALSE(port_->IsOpen());

  // The clock reports whole seconds from the milliseconds of its reading:
  // it may read up to a millisecond early, beyond what the bounds allow.
  EXPECT_LE(reading_.uncertaintyNs, 30 * kMs);
  EXPECT_NEAR(static_cast<double>(reading_.offsetNs), static_cast<double>(offset),
              static_cast<double>(reading_.uncertaintyNs + kMs));
  EXPECT_GE(reading_.goodPolls, 3);
  EXPECT_GT(2 * reading_.goodPolls, reading_.polls);

  // The clock's time is the computer's then plus the offset.
  std::tm tm{};
  tm.tm_year = reading_.clockTime.wYear - 1900;
  tm.tm_mon = reading_.clockTime.wMonth - 1;
  tm.tm_mday = reading_.clockTime.wDay;
  tm.tm_hour = reading_.clockTime.wHour;
  tm.tm_min = reading_.clockTime.wMinute;
  tm.tm_sec = reading_.clockTime.wSecond;
  const std::int64_t clockMs = std::int64_t{timegm(&tm)} * 1000 + reading_.clockTime.wMilliseconds;
  const std::int64_t systemMs =
      std::int64_t{reading_.systemTime.tv_sec} * 1000 + reading_.systemTime.tv_nsec / kMs;
  EXPECT_NEAR(static_cast<double>(clockMs - systemMs), static_cast<double>(reading_.offsetNs / kMs), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PreciseOffsetTest,
                         ::testing::Values(OffsetCase{"ComputerBehindOneAndAHalfSeconds", 1500},
                                           OffsetCase{"ComputerAheadAQuarter", -250},
                                           OffsetCase{"ComputerBehindAThird", 333},
                                           OffsetCase{"ComputerAheadElevenHours", -39'600'750}),
                         fixtures::ByLabel{});

struct FailureCase {
  std::string label;
  ClockConfig clock;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

ClockConfig With(void (*change)(ClockConfig&)) {
  ClockConfig config;
  change(config);
  return config;
}

class PreciseFailureTest : public PreciseReadingTest, public ::testing::WithParamInterface<FailureCase> {};

// Lines that never come, or never make a time: no reading, and a cause.
TEST_P(PreciseFailureTest, GivesNoReadingRatherThanAWrongOne) {
  profile_.Set(keys::kCommunication, keys::kCharDelay, 20);
  profile_.Set(keys::kCommunication, keys::kReadTimeOut, 50);
  const auto clock = fixtures::StartClock(GetParam().clock);
  ASSERT_NE(clock, nullptr);

  EXPECT_FALSE(Read(clock->DevicePath()));
  EXPECT_EQ(std::string(status_.GetString()), "No time line from the clock.\n");
  EXPECT_EQ(reading_.polls, 0);
  EXPECT_FALSE(port_->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, PreciseFailureTest,
    ::testing::Values(FailureCase{"NoEcho", With([](ClockConfig& c) { c.echo = EchoMode::None; })},
                      FailureCase{"WrongEcho", With([](ClockConfig& c) { c.echo = EchoMode::Wrong; })},
                      FailureCase{"NoTimeLine", With([](ClockConfig& c) { c.noReply = true; })},
                      FailureCase{"Garbage", With([](ClockConfig& c) { c.garbage = true; })},
                      FailureCase{"LineCutShort", With([](ClockConfig& c) { c.cutReplyAt = 9; })},
                      FailureCase{"TimeOutOfRange",
                                  With([](ClockConfig& c) { c.fixedReply = "5:24:00:00\r\n"; })}),
    fixtures::ByLabel{});

// A clock stuck on one second never shows where its second begins, however
// well its lines agree.
TEST_F(PreciseReadingTest, ASecondThatNeverChangesGivesNoReading) {
  ClockConfig config = TypicalClock(std::chrono::milliseconds(0));
  config.fixedReply = "5:12:34:56\r\n";
  const auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);

  EXPECT_FALSE(Read(clock->DevicePath()));
  EXPECT_GE(reading_.polls, 3);
  EXPECT_EQ(std::string(status_.GetString()), "The clock's change of second was not caught.\n");
}

// The line goes dead after the first poll: the burst ends at once, with
// the read the system refused or, where writing failed first, the polls that
// stopped coming back; the port is closed.
TEST_F(PreciseReadingTest, AClockThatHangsUpEndsTheBurst) {
  ClockConfig config = TypicalClock(std::chrono::milliseconds(0));
  config.hangUpAfter = 6;  // "b0TU", then "b0" of the second poll
  const auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);

  EXPECT_FALSE(Read(clock->DevicePath()));
  const std::string status = status_.GetString();
  EXPECT_TRUE(status == "ReadFile" || status == "The clock stopped answering.\n") << status;
  EXPECT_FALSE(port_->IsOpen());
}

TEST_F(PreciseReadingTest, APortThatCannotBeOpenedGivesNoReading) {
  port_->m_bVerbose = false;
  EXPECT_FALSE(Read(dir_.File("no-such-device")));
  EXPECT_EQ(std::string(status_.GetString()), "Couldn't open comm port!\n");
}

}  // namespace
