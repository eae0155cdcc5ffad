// The precise reading against the simulated clock, on a pseudo-terminal: the
// clock runs at a known offset from the computer's clock, so the reading must
// find that offset within the uncertainty it reports.

#include "clocklink/precise_reading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "fixtures.h"
#include "sim/sim_clock.h"
#include "win32/clock_seam.h"

namespace {

using sim::ClockConfig;
using sim::EchoMode;

constexpr std::int64_t kMs = 1'000'000;

// An offset of about `seconds` that has the clock's second change a tenth of
// a second from now, whenever the test runs: a burst started now catches the
// change at once and has room for a timed poll at the next one.
std::int64_t OffsetChangingSecondSoonMs(std::int64_t seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return seconds * 1000 - (now.tv_nsec / kMs + 100) % 1000;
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

  // The reading must hold the truth within what it claims (the clock may
  // read its time up to a millisecond early, beyond what the bounds allow),
  // and claim no more than a few tens of milliseconds.
  void ExpectOffset(std::int64_t offsetNs) const {
    EXPECT_LE(reading_.uncertaintyNs, 30 * kMs);
    EXPECT_NEAR(static_cast<double>(reading_.offsetNs), static_cast<double>(offsetNs),
                static_cast<double>(reading_.uncertaintyNs + kMs));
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
  const auto clock = fixtures::StartClock(fixtures::TypicalClock(GetParam().offsetMs));
  ASSERT_NE(clock, nullptr);

  ASSERT_TRUE(Read(clock->DevicePath())) << status_.GetString();
  EXPECT_TRUE(status_.IsEmpty());
  EXPECT_FALSE(port_->IsOpen());

  ExpectOffset(offset);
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
  ClockConfig config = fixtures::TypicalClock(0);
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
  ClockConfig config = fixtures::TypicalClock(0);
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

// Both kinds of port, slow and fast: one that hands over each byte as it
// comes off the wire at the line's speed (a UART), and one that hands over
// the whole line at once as soon as the clock sends it (USB CDC-ACM, a
// network serial port, a pseudo-terminal), whatever the speed. The bounds
// must hold on each: a reading that took the line's time on the wire off an
// arrival would find lines that came at once contradicting each other, or
// claim an offset the truth lies outside of.
struct PortCase {
  std::string label;
  const char* mode;
  sim::Pacing pacing;
};

void PrintTo(const PortCase& c, std::ostream* out) { *out << c.label; }

class PreciseOnEveryPortTest : public PreciseReadingTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PreciseOnEveryPortTest, HoldsTheTruthWithinWhatItClaims) {
  profile_.Set(keys::kCommunication, keys::kMode, GetParam().mode);
  std::int64_t offsetMs = OffsetChangingSecondSoonMs(3);
  ClockConfig config = fixtures::TypicalClock(offsetMs);
  config.pacing = GetParam().pacing;
  const auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);

  // A burst may give no reading rather than a doubtful one (rarely on a quiet
  // machine, more often on a loaded one, where polls take longer and pin the
  // change of second down less closely); two in a row would be a fault.
  if (!Read(clock->DevicePath()) && status_ == "The clock's change of second was not caught.\n") {
    offsetMs = OffsetChangingSecondSoonMs(3);
    config.offset = std::chrono::milliseconds(offsetMs);
    clock->SetConfig(config);
    Read(clock->DevicePath());
  }
  ASSERT_TRUE(status_.IsEmpty()) << status_.GetString();
  ExpectOffset(offsetMs * kMs);
  // Every line agrees with the others: a good clock's lines never contradict.
  EXPECT_EQ(reading_.goodPolls, reading_.polls);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PreciseOnEveryPortTest,
    ::testing::Values(PortCase{"Paced2400", "baud=2400 parity=n data=8 stop=1", sim::Pacing::Line},
                      PortCase{"Paced9600", "baud=9600 parity=n data=8 stop=1", sim::Pacing::Line},
                      PortCase{"WholeLines2400", "baud=2400 parity=n data=8 stop=1", sim::Pacing::AtOnce},
                      PortCase{"WholeLines9600", "baud=9600 parity=n data=8 stop=1", sim::Pacing::AtOnce}),
    fixtures::ByLabel{});

// Two lines either side of a change of second, then silence: each could be
// wrong the same way, and nothing outvotes them. The clock's lines are made
// up (56, then 57) so that they straddle a change whenever the test runs.
TEST_F(PreciseReadingTest, TwoAgreeingLinesAreTooFew) {
  ClockConfig config = fixtures::TypicalClock(0);
  config.fixedReply = "5:12:34:56\r\n";
  config.hangUpAfter = 9;  // "b0TU" twice, then the next poll's "b"
  const auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);
  bool changed = false;
  clock->SetLog([&](const std::string& line) {
    // The first line is on its way: the second poll's "U" finds the next second.
    if (changed || line.rfind("tx", 0) != 0) return;
    changed = true;
    ClockConfig next = config;
    next.fixedReply = "5:12:34:57\r\n";
    clock->SetConfig(next);
  });

  EXPECT_FALSE(Read(clock->DevicePath()));
  clock->SetLog({});
  EXPECT_EQ(reading_.polls, 2);
  EXPECT_EQ(clock->RepliesSent(), 2u);
  EXPECT_FALSE(port_->IsOpen());
}

// The system clock slewed fast, or stepped, while the burst runs (a time
// daemon's doing, or a slew of the precise setting still under way): the
// polls are timed on the raw clock, and the offset is the one from the system
// clock as it read at the moment the reading is for.
class ShiftedSystemClockTest : public PreciseReadingTest,
                               public ::testing::WithParamInterface<OffsetCase> {
 protected:
  // The real clock's time, `shiftNsPerS` faster from the first read on, or
  // stepped by `stepNs` a quarter of a second after it; every pair read is kept.
  void Shift(std::int64_t shiftNsPerS, std::int64_t stepNs) {
    previous_ = platform::SetClockReader([this, shiftNsPerS, stepNs] {
      timespec real{};
      clock_gettime(CLOCK_REALTIME, &real);
      const std::int64_t realNs = std::int64_t{real.tv_sec} * 1'000'000'000 + real.tv_nsec;
      const std::lock_guard lock(mutex_);
      if (startNs_ == 0) startNs_ = realNs;
      const std::int64_t since = realNs - startNs_;
      const std::int64_t shown = realNs + since * shiftNsPerS / 1'000'000'000 +
                                 (since >= 250 * kMs ? stepNs : 0);
      shifts_.push_back({shown, shown - realNs});
      return timespec{static_cast<time_t>(shown / 1'000'000'000), static_cast<long>(shown % 1'000'000'000)};
    });
  }
  void TearDown() override {
    platform::SetClockReader(previous_);
    PreciseReadingTest::TearDown();
  }
  // How far the system clock was from the real one when it read `at`.
  std::int64_t ShiftAt(const timespec& at) {
    const std::int64_t shown = std::int64_t{at.tv_sec} * 1'000'000'000 + at.tv_nsec;
    const std::lock_guard lock(mutex_);
    for (const auto& [when, shift] : shifts_)
      if (when == shown) return shift;
    ADD_FAILURE() << "the reading's system time was never read";
    return 0;
  }

 private:
  platform::ClockReader previous_;
  std::mutex mutex_;
  std::int64_t startNs_ = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> shifts_;
};

TEST_P(ShiftedSystemClockTest, TheOffsetIsFromTheSystemClockAsItReadThen) {
  // The label's case: its offset in ms is the shift (per second for a slew).
  const bool slew = GetParam().label.starts_with("Slewed");
  Shift(slew ? GetParam().offsetMs * kMs : 0, slew ? 0 : GetParam().offsetMs * kMs);
  // The polls either side of the first change of second and the timed one at
  // the next lie a second apart: timed on a clock slewed that fast, they
  // would put the change tens of milliseconds apart.
  const std::int64_t offsetMs = OffsetChangingSecondSoonMs(1);
  const auto clock = fixtures::StartClock(fixtures::TypicalClock(offsetMs));
  ASSERT_NE(clock, nullptr);

  ASSERT_TRUE(Read(clock->DevicePath())) << status_.GetString();
  ExpectOffset(offsetMs * kMs - ShiftAt(reading_.systemTime));
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftedSystemClockTest,
                         ::testing::Values(OffsetCase{"SlewedFast", 80},  // chronyd's fastest: 83 ms/s
                                           OffsetCase{"SlewedBack", -80},
                                           OffsetCase{"SteppedForward", 400},
                                           OffsetCase{"SteppedBack", -400}),
                         fixtures::ByLabel{});

}  // namespace
