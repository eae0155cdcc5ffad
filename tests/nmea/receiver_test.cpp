// Reading the simulated receiver on a real pseudo-terminal, paced and unpaced,
// and telling a receiver from the command clock without sending a byte.
#include "nmea/receiver.h"

#include "nmea/burst_agreement.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "case_names.h"
#include "sim/program_side.h"
#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMsNs = 1'000'000;
constexpr std::int64_t kCloseNs = 50 * kMsNs;

// The port as the driver sees it, on the program's side of the pseudo-terminal.
nmea::PortReader ReaderOf(int fd) {
  return [fd](char* buffer, std::size_t& count, std::uint32_t waitMs) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(waitMs));
    if (ready < 0 || (pfd.revents & (POLLHUP | POLLERR)) != 0) return false;
    if (ready == 0) {
      count = 0;
      return true;
    }
    const ssize_t n = ::read(fd, buffer, count);
    if (n < 0) return false;
    count = static_cast<std::size_t>(n);
    return true;
  };
}

struct TimingCase {
  const char* name;
  sim::SentenceMix mix;
  bool paced;
  std::chrono::milliseconds offset;
  std::chrono::microseconds delay;
  std::chrono::microseconds jitter;
  int bursts;
};

class ReceiverTiming : public testing::TestWithParam<TimingCase> {};

// The port opens onto a line full of earlier seconds' bursts: none of them may
// be taken for this one. With the receiver's delay set, the offset comes out
// as the receiver's, within the bound the reading claims; and however few
// bursts are asked for, none is used until three in a row agree.
TEST_P(ReceiverTiming, TheOffsetIsTheReceivers) {
  const TimingCase& c = GetParam();
  sim::ReceiverConfig config;
  config.mix = c.mix;
  config.paced = c.paced;
  config.offset = c.offset;
  config.delay = c.delay;
  config.jitter = c.jitter;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  simtest::ProgramSide side(receiver.DevicePath());
  ASSERT_TRUE(side.SetLine(B9600, CS8));
  // Stale bytes: a burst sent while nobody read.
  ASSERT_TRUE(receiver.WaitForBursts(receiver.BurstsSent() + 1, 3000ms));

  nmea::ReceiverSettings settings;
  settings.delayNs = std::chrono::nanoseconds(c.delay).count();
  settings.bursts = c.bursts;
  nmea::ReceiverReading reading;
  std::string status;
  ASSERT_TRUE(nmea::ReadReceiver(ReaderOf(side.Fd()), settings, reading, status)) << status;
  EXPECT_EQ(reading.goodBursts, std::max(c.bursts, nmea::kAgreeingBursts));
  const std::int64_t error = reading.offsetNs - c.offset.count() * kMsNs;
  EXPECT_LE(std::abs(error), reading.uncertaintyNs) << "offset " << reading.offsetNs;
  EXPECT_GE(reading.uncertaintyNs, kMsNs);
  EXPECT_LE(reading.uncertaintyNs, kCloseNs);
  EXPECT_EQ(reading.rolloverSteps, 0);
  EXPECT_TRUE(receiver.Received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    PacedAndUnpaced, ReceiverTiming,
    testing::Values(TimingCase{"Paced multi GNSS", sim::SentenceMix::MultiGnss, true, 0ms, 70ms, 0ms, 1},
                    TimingCase{"Unpaced multi GNSS behind", sim::SentenceMix::MultiGnss, false, 800ms, 70ms, 0ms, 1},
                    TimingCase{"Paced older GP ahead", sim::SentenceMix::OlderGp, true, -3500ms, 250ms, 0ms, 1},
                    TimingCase{"Unpaced timing receiver", sim::SentenceMix::Timing, false, 40ms, 5ms, 0ms, 1},
                    TimingCase{"Paced with jitter several bursts", sim::SentenceMix::MultiGnss, true, 120ms,
                               70ms, 4ms, 4}),
    [](const testing::TestParamInfo<TimingCase>& param) { return case_names::FromText(param.param.name); });

struct FaultCase {
  const char* name;
  sim::BurstFaults faults;
  const char* status;
  sim::SentenceMix mix = sim::SentenceMix::MultiGnss;
  bool statusStartsSo = false;  // the status begins with `status` (it names dates)
};

class ReceiverFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ReceiverFault, GivesNoReadingAndSaysWhy) {
  sim::ReceiverConfig config;
  config.faults = GetParam().faults;
  config.mix = GetParam().mix;
  config.paced = false;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  simtest::ProgramSide side(receiver.DevicePath());
  nmea::ReceiverReading reading;
  std::string status;
  EXPECT_FALSE(nmea::ReadReceiver(ReaderOf(side.Fd()), {}, reading, status));
  if (GetParam().statusStartsSo) {
    EXPECT_TRUE(status.starts_with(GetParam().status)) << status;
    EXPECT_TRUE(nmea::IsReceiverFailure(status)) << status;
  } else {
    EXPECT_EQ(status, GetParam().status);
  }
}

sim::BurstFaults NoFix() {
  sim::BurstFaults f;
  f.noFix = true;
  return f;
}
sim::BurstFaults BadChecksums() {
  sim::BurstFaults f;
  f.badChecksums = true;
  return f;
}

sim::BurstFaults YearsAhead(int years) {
  sim::BurstFaults f;
  f.yearsAhead = years;
  return f;
}
sim::BurstFaults HourOffEvery(int n) {
  sim::BurstFaults f;
  f.hourOffEvery = n;
  return f;
}
sim::BurstFaults Frozen() {
  sim::BurstFaults f;
  f.frozen = true;
  return f;
}

constexpr const char* kTooFewAgree = "Too few bursts from the GPS receiver agree.\n";
constexpr const char* kOutOfRange = "The GPS receiver's date lies outside the dates it may give (";

INSTANTIATE_TEST_SUITE_P(
    Faults, ReceiverFault,
    testing::Values(FaultCase{"No fix", NoFix(), "The GPS receiver has no fix.\n"},
                    FaultCase{"Bad checksums", BadChecksums(), "No valid sentence from the GPS receiver.\n"},
                    // Each burst alone is whole and checksummed: only its neighbours tell.
                    FaultCase{"Every other burst an hour off", HourOffEvery(2), kTooFewAgree},
                    FaultCase{"Time standing still", Frozen(), kTooFewAgree},
                    // ZDA's four digits, and RMC's two (2150 read as 2050): past the window, never moved back into it.
                    FaultCase{"ZDA in 2150", YearsAhead(124), kOutOfRange, sim::SentenceMix::Timing, true},
                    FaultCase{"ZDA in 2611", YearsAhead(585), kOutOfRange, sim::SentenceMix::Timing, true},
                    FaultCase{"RMC in 2050", YearsAhead(24), kOutOfRange, sim::SentenceMix::MultiGnss, true}),
    [](const testing::TestParamInfo<FaultCase>& param) { return case_names::FromText(param.param.name); });

// One burst an hour off among good ones, the first the reading times: it is
// dropped and counted, and the reading is the good bursts'.
TEST(Receiver, ABurstItsNeighboursDoNotConfirmIsDroppedAndCounted) {
  sim::ReceiverConfig config;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  simtest::ProgramSide side(receiver.DevicePath());
  // Paced at 9600 baud, a burst takes about half a second to send: the next
  // one is planned after it, with the fault in place.
  ASSERT_TRUE(side.SetLine(B9600, CS8));
  ASSERT_TRUE(receiver.WaitForBursts(receiver.BurstsSent() + 1, 3000ms));
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t sending = (std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec -
                                std::chrono::nanoseconds(config.delay).count()) / 1'000'000'000;
  config.faults.hourOffAt = sending + 1;
  receiver.SetConfig(config);

  nmea::ReceiverSettings settings;
  settings.delayNs = std::chrono::nanoseconds(config.delay).count();
  nmea::ReceiverReading reading;
  std::string status;
  ASSERT_TRUE(nmea::ReadReceiver(ReaderOf(side.Fd()), settings, reading, status)) << status;
  EXPECT_EQ(reading.droppedBursts, 1);
  EXPECT_EQ(reading.goodBursts, nmea::kAgreeingBursts);
  EXPECT_LE(std::abs(reading.offsetNs), reading.uncertaintyNs);
  EXPECT_LE(reading.uncertaintyNs, kCloseNs);
}

TEST(Receiver, TheWeekNumberFaultIsCorrectedAndSaidSo) {
  sim::ReceiverConfig config;
  config.faults.weekRollover = true;
  config.paced = false;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  simtest::ProgramSide side(receiver.DevicePath());
  nmea::ReceiverSettings settings;
  settings.delayNs = 70 * kMsNs;
  nmea::ReceiverReading reading;
  std::string status;
  ASSERT_TRUE(nmea::ReadReceiver(ReaderOf(side.Fd()), settings, reading, status)) << status;
  EXPECT_EQ(reading.rolloverSteps, 1);
  EXPECT_LE(std::abs(reading.offsetNs), kCloseNs);
  EXPECT_NE(nmea::RolloverNote(reading.rolloverSteps).find("1024 weeks"), std::string::npos);
}

TEST(Receiver, TheCommandClockSaysNothingUnaskedAndIsSentNothing) {
  sim::SimClock clock;
  ASSERT_TRUE(clock.Start());
  simtest::ProgramSide side(clock.DevicePath());
  EXPECT_EQ(nmea::ListenForSentence(ReaderOf(side.Fd()), 300), nmea::Heard::Nothing);
  nmea::ReceiverReading reading;
  std::string status;
  EXPECT_FALSE(nmea::ReadReceiver(ReaderOf(side.Fd()), {}, reading, status));
  EXPECT_EQ(status, "Nothing arrived from the GPS receiver.\n");
  EXPECT_TRUE(clock.Received().empty());
}

TEST(Receiver, IsHeardWithinASecondAndSentNothing) {
  for (const bool paced : {true, false}) {
    sim::ReceiverConfig config;
    config.paced = paced;
    sim::SimReceiver receiver(config);
    ASSERT_TRUE(receiver.Start());
    simtest::ProgramSide side(receiver.DevicePath());
    ASSERT_TRUE(side.SetLine(B9600, CS8));
    tcflush(side.Fd(), TCIFLUSH);
    EXPECT_EQ(nmea::ListenForSentence(ReaderOf(side.Fd()), 2500), nmea::Heard::Sentence) << paced;
    EXPECT_TRUE(receiver.Received().empty());
  }
}

TEST(Receiver, APortThatGoesIsAFailureNotSilence) {
  sim::SimClock clock;
  ASSERT_TRUE(clock.Start());
  simtest::ProgramSide side(clock.DevicePath());
  clock.HangUp();
  ASSERT_TRUE(clock.WaitForHangUp(simtest::kPatience));
  EXPECT_EQ(nmea::ListenForSentence(ReaderOf(side.Fd()), 2000), nmea::Heard::PortFailed);
  nmea::ReceiverReading reading;
  std::string status;
  EXPECT_FALSE(nmea::ReadReceiver(ReaderOf(side.Fd()), {}, reading, status));
  EXPECT_EQ(status, "The GPS receiver's port failed.\n");
}

}  // namespace
