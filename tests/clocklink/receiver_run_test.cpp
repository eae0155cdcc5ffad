// The runs against whichever clock the port has: the simulated receiver and
// the simulated command clock on pseudo-terminals, [Clock] Kind Auto (the
// default), NMEA or Command. The clock calls are recorded through the seam,
// with the truth (the simulated clock's time) taken at each call.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clocklink/clock_kind.h"
#include "clocklink/comm_port.h"
#include "clocklink/precise_run.h"
#include "clocklink/profile_keys.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/sync_run.h"
#include "fixtures.h"
#include "history/record.h"
#include "history/store.h"
#include "sim/pulse_plan.h"
#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"
#include "win32/clock_seam.h"
#include "win32/messages.h"
#include "win32/profile.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;
// Close enough that a wrong second, a delay not taken off, or a stale burst
// would show; how close is the benchmark's to say.
constexpr std::int64_t kCloseNs = 50 * kMs;

std::int64_t RealNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

class ReceiverRunTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    profile_.Set(keys::kClock, keys::kNmeaDelay, 70);
    previousSetter_ = platform::SetClockSetter([this](const timespec& when) {
      errorsNs_.push_back(std::int64_t{when.tv_sec} * 1'000'000'000 + when.tv_nsec - RealNs() - offsetNs_);
      return 0;
    });
    previousSlewer_ = platform::SetClockSlewer([this](std::chrono::microseconds delta) {
      slewsNs_.push_back(delta.count() * 1000);
      return 0;
    });
    previousDispatcher_ = platform::SetMessageDispatcher([this](HWND w, UINT m, WPARAM, LPARAM) {
      if (w == HWND_BROADCAST && m == WM_TIMECHANGE) ++timeChanges_;
      return LRESULT{0};
    });
    port_ = std::make_unique<CCommPort>(CCommPort::WithoutStoredSettings{});
  }
  void TearDown() override {
    port_.reset();
    platform::SetMessageDispatcher(previousDispatcher_);
    platform::SetClockSlewer(previousSlewer_);
    platform::SetClockSetter(previousSetter_);
    ClockLinkTest::TearDown();
  }

  const std::string& StartReceiver(sim::ReceiverConfig config) {
    offsetNs_ = std::int64_t{config.offset.count()} * kMs;
    receiver_ = std::make_unique<sim::SimReceiver>(config);
    EXPECT_TRUE(receiver_->Start());
    return receiver_->DevicePath();
  }

  std::int64_t offsetNs_ = 0;
  std::vector<std::int64_t> errorsNs_;
  std::vector<std::int64_t> slewsNs_;
  int timeChanges_ = 0;
  std::unique_ptr<sim::SimReceiver> receiver_;
  std::unique_ptr<CCommPort> port_;
  CString status_ = "from before";

 private:
  platform::ClockSetter previousSetter_;
  platform::ClockSlewer previousSlewer_;
  platform::MessageDispatcher previousDispatcher_;
};

TEST_F(ReceiverRunTest, TheWholeSecondRunStepsToTheMillisecondFromOneBurst) {
  sim::ReceiverConfig config;
  config.offset = 3000ms;
  config.paced = false;
  const CString port = StartReceiver(config).c_str();
  ASSERT_TRUE(SyncClock(*port_, port, status_)) << status_.GetString();
  ASSERT_EQ(errorsNs_.size(), 1u);
  EXPECT_LE(std::abs(errorsNs_[0]), kCloseNs);
  EXPECT_EQ(timeChanges_, 1);
  const std::string status = status_.GetString();
  EXPECT_EQ(status.rfind("Last UTC Time Set ", 0), 0u) << status;
  // "Last UTC Time Set 12:34:57.123 (stepped +3.000 s)", within what the test allows.
  const std::size_t stepped = status.find("(stepped +");
  ASSERT_NE(stepped, std::string::npos) << status;
  const double seconds = std::stod(status.substr(stepped + 10));
  EXPECT_NEAR(seconds, 3.0, 0.05) << status;
  EXPECT_EQ(status.substr(status.size() - 3), " s)") << status;
  ASSERT_TRUE(port_->FoundKindKept().has_value());
  EXPECT_EQ(port_->FoundKindKept()->kind, ClockKind::Nmea);
  EXPECT_TRUE(receiver_->Received().empty()) << "a receiver is never sent anything";
}

TEST_F(ReceiverRunTest, TheQueryGivesTheReceiversOffset) {
  sim::ReceiverConfig config;
  config.offset = 800ms;
  const CString port = StartReceiver(config).c_str();
  ClockReading reading{};
  ASSERT_TRUE(QueryClock(*port_, port, reading, status_)) << status_.GetString();
  EXPECT_LE(std::abs(reading.offsetMs - 800), kCloseNs / kMs);
  EXPECT_TRUE(errorsNs_.empty());
  EXPECT_TRUE(receiver_->Received().empty());
}

TEST_F(ReceiverRunTest, ThePreciseRunAveragesBurstsAndSlewsASmallOffset) {
  sim::ReceiverConfig config;
  config.offset = 60ms;
  config.jitter = 4000us;
  const CString port = StartReceiver(config).c_str();
  ASSERT_TRUE(SyncClockPrecisely(*port_, port, status_)) << status_.GetString();
  ASSERT_EQ(slewsNs_.size(), 1u);
  EXPECT_LE(std::abs(slewsNs_[0] - 60 * kMs), kCloseNs);
  EXPECT_NE(std::string(status_.GetString()).find("(slewed +0."), std::string::npos) << status_.GetString();
}

TEST_F(ReceiverRunTest, TheWeekNumberFaultIsCorrectedAndTheStatusSaysSo) {
  sim::ReceiverConfig config;
  config.faults.weekRollover = true;
  config.paced = false;
  const CString port = StartReceiver(config).c_str();
  ASSERT_TRUE(SyncClock(*port_, port, status_)) << status_.GetString();
  ASSERT_EQ(errorsNs_.size(), 1u);
  EXPECT_LE(std::abs(errorsNs_[0]), kCloseNs) << "the date is today's, not 19.6 years back";
  EXPECT_NE(std::string(status_.GetString()).find("(receiver's date corrected by 1024 weeks)"), std::string::npos)
      << status_.GetString();
}

TEST_F(ReceiverRunTest, NoFixSetsNothingSaysWhyAndForgetsTheKind) {
  sim::ReceiverConfig config;
  config.faults.noFix = true;
  config.paced = false;
  const CString port = StartReceiver(config).c_str();
  EXPECT_FALSE(SyncClock(*port_, port, status_));
  EXPECT_EQ(std::string(status_.GetString()), "The GPS receiver has no fix.\n");
  EXPECT_TRUE(errorsNs_.empty());
  EXPECT_TRUE(slewsNs_.empty());
  EXPECT_EQ(timeChanges_, 0);
  EXPECT_FALSE(port_->FoundKindKept().has_value());
}

// Nothing is set from a receiver that does not agree with itself, or whose
// date lies outside what it may give, whichever run asks.
struct RefusalCase {
  const char* name;
  sim::SentenceMix mix;
  sim::BurstFaults faults;
  bool precise;
  const char* status;  // what the status begins with
};

class ReceiverRefusalTest : public ReceiverRunTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReceiverRefusalTest, SetsNothingAndSaysWhy) {
  const RefusalCase& c = GetParam();
  sim::ReceiverConfig config;
  config.mix = c.mix;
  config.faults = c.faults;
  config.paced = false;
  const CString port = StartReceiver(config).c_str();
  const bool done = c.precise ? SyncClockPrecisely(*port_, port, status_) : SyncClock(*port_, port, status_);
  EXPECT_FALSE(done) << status_.GetString();
  EXPECT_EQ(std::string(status_.GetString()).rfind(c.status, 0), 0u) << status_.GetString();
  EXPECT_TRUE(IsReceiverFailure(status_)) << status_.GetString();
  EXPECT_TRUE(errorsNs_.empty());
  EXPECT_TRUE(slewsNs_.empty());
  EXPECT_EQ(timeChanges_, 0);
  EXPECT_TRUE(receiver_->Received().empty());
}

sim::BurstFaults HourOffEveryOther() {
  sim::BurstFaults f;
  f.hourOffEvery = 2;
  return f;
}
sim::BurstFaults YearsAhead(int years) {
  sim::BurstFaults f;
  f.yearsAhead = years;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ReceiverRefusalTest,
    ::testing::Values(
        RefusalCase{"every other burst an hour off, whole second", sim::SentenceMix::MultiGnss, HourOffEveryOther(),
                    false, "Too few bursts from the GPS receiver agree.\n"},
        RefusalCase{"every other burst an hour off, precise", sim::SentenceMix::MultiGnss, HourOffEveryOther(), true,
                    "Too few bursts from the GPS receiver agree.\n"},
        RefusalCase{"ZDA in 2150", sim::SentenceMix::Timing, YearsAhead(124), false,
                    "The GPS receiver's date lies outside the dates it may give ("},
        RefusalCase{"ZDA in 2611", sim::SentenceMix::Timing, YearsAhead(585), true,
                    "The GPS receiver's date lies outside the dates it may give ("}),
    [](const ::testing::TestParamInfo<RefusalCase>& c) {
      std::string name;
      for (const char* p = c.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Without [Clock] NmeaDelay the delay is taken as 0 while the receiver's is
// 70 ms: the bound claimed still holds the truth, and the status says that
// calibrating would help. With the delay given, the bound is narrow again.
TEST_F(ReceiverRunTest, AnUncalibratedDelayWidensTheBoundToHoldTheTruth) {
  sim::ReceiverConfig config;
  config.offset = 2000ms;
  config.paced = false;
  const CString port = StartReceiver(config).c_str();
  for (const bool given : {false, true}) {
    if (given) {
      profile_.Set(keys::kClock, keys::kNmeaDelay, 70);
    } else {
      WritePrivateProfileStringA(keys::kClock, keys::kNmeaDelay, nullptr, profile_.Path().c_str());
    }
    PreciseReading reading;
    ReceiverNotes notes;
    ASSERT_TRUE(ReadAnyClockPrecisely(*port_, port, reading, status_, &notes)) << status_.GetString();
    const std::int64_t errorNs = reading.offsetNs - offsetNs_;
    EXPECT_LE(std::abs(errorNs), reading.uncertaintyNs) << given << ": " << errorNs / kMs << " ms";
    EXPECT_EQ(notes.delayUncalibrated, !given);
    EXPECT_GE(reading.goodPolls, 3);
    if (given) {
      EXPECT_LE(reading.uncertaintyNs, kCloseNs);
      EXPECT_TRUE(CalibrationNote(notes).empty());
    } else {
      EXPECT_GE(std::abs(errorNs), 60 * kMs) << "the delay of 70 ms is not taken off";
      EXPECT_NE(std::string(ReceiverSuffix(notes).GetString()).find("not calibrated: calibrate it (Calibrate Receiver..., or horalink-sync --calibrate)"),
                std::string::npos);
    }
  }
}

TEST_F(ReceiverRunTest, TheCommandClockIsFoundByItsSilenceAndKeptForTheNextRun) {
  sim::ClockConfig config;
  config.replyDelay = 0ms;
  auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);
  const CString port = clock->DevicePath().c_str();
  ASSERT_TRUE(SyncClock(*port_, port, status_)) << status_.GetString();
  EXPECT_EQ(errorsNs_.size(), 1u);
  ASSERT_TRUE(port_->FoundKindKept().has_value());
  EXPECT_EQ(port_->FoundKindKept()->kind, ClockKind::Command);
  EXPECT_EQ(port_->FoundKindKept()->port, port);
  EXPECT_NE(clock->Received().find("b0TU"), std::string::npos) << clock->Received();

  // A port whose clock stops answering fails its run: the kind is looked for afresh.
  clock->SetConfig([] {
    sim::ClockConfig silent;
    silent.noReply = true;
    return silent;
  }());
  EXPECT_FALSE(SyncClock(*port_, port, status_));
  EXPECT_FALSE(port_->FoundKindKept().has_value());
}

TEST_F(ReceiverRunTest, TheKindFromTheProfileIsNotLookedFor) {
  sim::ClockConfig config;
  auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);
  profile_.Set(keys::kClock, keys::kKind, "nmea");
  EXPECT_FALSE(SyncClock(*port_, clock->DevicePath().c_str(), status_));
  EXPECT_EQ(std::string(status_.GetString()), "Nothing arrived from the GPS receiver.\n");
  EXPECT_TRUE(clock->Received().empty()) << "nothing is sent to what is taken for a receiver";
  EXPECT_TRUE(errorsNs_.empty());
}

// The pulse per second on carrier detect, planned through the seam. The
// bursts come 60 ms later than the profile's NmeaDelay says, so a run timed
// by the bursts is that far off and one timed by the pulse is not. Which edge
// starts the second is found from where the bursts put it, whatever the
// pulse's width or polarity, and a pulse that does not agree with the bursts
// is not used.
struct PulseCase {
  const char* name;
  const char* pps;                       // [Clock] Pps
  std::optional<sim::PulseShape> pulse;  // empty: no modem lines, as on a pseudo-terminal
  int pulses;                            // planned, from the next second on
  bool precise;
  std::int64_t expectedErrorNs;          // within kPulseCloseNs
  bool set;
  const char* status;                    // the failure's text, or a note the status holds
  std::chrono::milliseconds delay{370};  // the receiver's: NmeaDelay is 60 ms less
};

constexpr std::int64_t kPulseCloseNs = 25 * kMs;

class ReceiverPulseTest : public ReceiverRunTest, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(ReceiverPulseTest, TheSecondIsTakenFromThePulseWhereItIsUsed) {
  const PulseCase& c = GetParam();
  profile_.Set(keys::kClock, keys::kPps, c.pps);
  profile_.Set(keys::kClock, keys::kNmeaDelay, static_cast<int>(c.delay.count()) - 60);
  sim::ReceiverConfig config;
  config.offset = 2000ms;
  config.delay = c.delay;
  config.paced = false;
  // Modem lines simulated before the port is opened, as a UART's are there.
  if (c.pulse) sim::PlanPulses(config.offset, c.pulses, *c.pulse);
  const CString port = StartReceiver(config).c_str();
  const bool done = c.precise ? SyncClockPrecisely(*port_, port, status_) : SyncClock(*port_, port, status_);
  ASSERT_EQ(done, c.set) << c.name << ": " << status_.GetString();
  if (!c.set) {
    EXPECT_EQ(std::string(status_.GetString()), c.status) << c.name;
    EXPECT_TRUE(errorsNs_.empty() && slewsNs_.empty()) << c.name;
    return;
  }
  const std::vector<std::int64_t>& moves = errorsNs_.empty() ? slewsNs_ : errorsNs_;
  ASSERT_EQ(moves.size(), 1u) << c.name;
  if (errorsNs_.empty()) {
    // Slewed: the move is the offset, 2 s less the error.
    EXPECT_LE(std::abs(2000 * kMs - slewsNs_[0] - c.expectedErrorNs), kPulseCloseNs) << c.name;
  } else {
    EXPECT_LE(std::abs(errorsNs_[0] - c.expectedErrorNs), kPulseCloseNs)
        << c.name << ": " << errorsNs_[0] / kMs << " ms";
  }
  EXPECT_NE(std::string(status_.GetString()).find(c.status), std::string::npos) << c.name << ": " << status_.GetString();
  EXPECT_TRUE(receiver_->Received().empty()) << c.name;
}

sim::PulseShape Shape(std::chrono::milliseconds width, bool inverted = false,
                      std::chrono::milliseconds late = 0ms) {
  sim::PulseShape shape;
  shape.width = width;
  shape.inverted = inverted;
  shape.late = late;
  return shape;
}

constexpr const char* kDisagreeNote = "(the pulse per second disagrees with the receiver's sentences: not used)";

INSTANTIATE_TEST_SUITE_P(
    Pulses, ReceiverPulseTest,
    ::testing::Values(
        PulseCase{"narrow pulse, whole-second run", "Auto", Shape(100ms), 12, false, 0, true, ""},
        PulseCase{"narrow pulse, precise run", "Auto", Shape(100ms), 12, true, 0, true, ""},
        PulseCase{"pulse of a millisecond", "Auto", Shape(1ms), 12, false, 0, true, ""},
        // The line is on for most of the second: its short state is the gap.
        PulseCase{"wide pulse", "Auto", Shape(700ms), 12, false, 0, true, ""},
        PulseCase{"wide pulse, burst inside it", "Auto", Shape(700ms), 12, false, 0, true, "", 200ms},
        PulseCase{"inverted pulse required", "dcd", Shape(200ms, true), 12, true, 0, true, ""},
        PulseCase{"wide inverted pulse", "Auto", Shape(800ms, true), 12, false, 0, true, ""},
        // A pulse wider than most of a second, its edge named.
        PulseCase{"edge named", "DCD Rising", Shape(900ms), 12, false, 0, true, "", 150ms},
        PulseCase{"falling edge named", "dcd falling", Shape(950ms, true), 12, false, 0, true, "", 150ms},
        PulseCase{"the other edge named", "DCD Rising", Shape(200ms, true), 12, false, 0, false,
                  "The pulse per second disagrees with the receiver's sentences.\n"},
        // The burst naming a second comes after the next second's pulse.
        PulseCase{"burst more than a second after its pulse", "Auto", Shape(100ms), 12, false, 0, true, "",
                  1150ms},
        // The pulse 300 ms after the second the bursts name: the bursts time the run, and say why.
        PulseCase{"edges that disagree", "Auto", Shape(100ms, false, 300ms), 12, false, -60 * kMs, true,
                  kDisagreeNote},
        PulseCase{"edges that disagree, pulse required", "DCD", Shape(100ms, false, 300ms), 12, false, 0, false,
                  "The pulse per second disagrees with the receiver's sentences.\n"},
        PulseCase{"pulse ignored", "None", Shape(100ms), 12, true, -60 * kMs, true, ""},
        PulseCase{"no modem lines, Auto", "Auto", std::nullopt, 0, true, -60 * kMs, true, ""},
        PulseCase{"line never changes, Auto", "Auto", Shape(100ms), 0, false, -60 * kMs, true, ""},
        PulseCase{"pulse required, port without modem lines", "DCD", std::nullopt, 0, false, 0, false,
                  "The port has no carrier-detect line for the GPS receiver's pulse per second.\n"},
        PulseCase{"pulse required, line never changes", "DCD", Shape(100ms), 0, false, 0, false,
                  "No pulse per second from the GPS receiver on carrier detect.\n"}),
    [](const ::testing::TestParamInfo<PulseCase>& c) {
      std::string name;
      for (const char* p = c.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Receivers as people own them: several fixes a second, a burst every other
// second, lines ending CR CR LF, sentences beginning "$$". Each is found by
// listening (nothing is ever written to it) and read to the millisecond, or
// refused with a receiver's own reason; never set a wrong second.
enum class Expect { Read, ReadOrRefused };

struct OwnedCase {
  const char* name;
  sim::ReceiverConfig config;
  Expect expect;
};

sim::ReceiverConfig Owned(int updates, int cycle, const char* lineEnd = "\r\n", bool dollars = false,
                          bool paced = false, sim::SentenceMix mix = sim::SentenceMix::MultiGnss) {
  sim::ReceiverConfig config;
  config.mix = mix;
  config.offset = 3000ms;
  config.paced = paced;
  config.updatesPerSecond = updates;
  config.cycleSeconds = cycle;
  config.lineEnd = lineEnd;
  config.doubledDollar = dollars;
  return config;
}

class OwnedReceiverTest : public ReceiverRunTest, public ::testing::WithParamInterface<OwnedCase> {};

TEST_P(OwnedReceiverTest, IsReadOrRefusedNeverWrittenTo) {
  const OwnedCase& c = GetParam();
  const CString port = StartReceiver(c.config).c_str();
  // The run begins just after a burst went by: a receiver that sends every
  // other second is then silent for most of two seconds.
  ASSERT_TRUE(receiver_->WaitForBursts(1, 5000ms));
  const bool set = SyncClock(*port_, port, status_);
  EXPECT_TRUE(receiver_->Received().empty()) << c.name << ": " << receiver_->Received();
  if (set) {
    ASSERT_EQ(errorsNs_.size(), 1u) << c.name;
    EXPECT_LE(std::abs(errorsNs_[0]), kCloseNs) << c.name << ": " << errorsNs_[0] / kMs << " ms";
    return;
  }
  EXPECT_EQ(c.expect, Expect::ReadOrRefused) << c.name << ": " << status_.GetString();
  EXPECT_TRUE(IsReceiverFailure(status_)) << c.name << ": " << status_.GetString();
  EXPECT_TRUE(errorsNs_.empty() && slewsNs_.empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, OwnedReceiverTest,
    ::testing::Values(OwnedCase{"every other second", Owned(1, 2), Expect::Read},
                      OwnedCase{"every other second, paced", Owned(1, 2, "\r\n", false, true), Expect::Read},
                      OwnedCase{"twice a second", Owned(2, 1), Expect::Read},
                      OwnedCase{"five times a second", Owned(5, 1), Expect::Read},
                      // A tenth of a second apart: as long as the gap between bursts.
                      OwnedCase{"ten times a second", Owned(10, 1, "\r\n", false, false, sim::SentenceMix::Timing),
                                Expect::ReadOrRefused},
                      OwnedCase{"CR CR LF", Owned(1, 1, "\r\r\n", false, true), Expect::Read},
                      OwnedCase{"sentences beginning $$", Owned(1, 1, "\r\n", true, true), Expect::Read},
                      OwnedCase{"both, five times a second", Owned(5, 1, "\r\r\n", true), Expect::Read}),
    [](const ::testing::TestParamInfo<OwnedCase>& c) {
      std::string name;
      for (const char* p = c.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// What the history remembers of a port, from the runs before this one.
class RememberedKindTest : public ReceiverRunTest {
 protected:
  void Remember(const std::string& port, const char* kind, history::Outcome outcome) {
    history::Record record;
    record.timeMs = history::NowMs();
    record.program = "horalink-sync";
    record.mode = "whole-second";
    record.port = port;
    record.kind = kind;
    record.outcome = outcome;
    history::Store store(historyPath_);
    ASSERT_TRUE(store.Add(record)) << store.TakeProblem();
  }

  std::string historyPath_ = dir_.File("history.sqlite");
};

TEST_F(RememberedKindTest, APortWhereSentencesWereHeardIsNeverWrittenTo) {
  sim::ClockConfig config;
  auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);
  const CString port = clock->DevicePath().c_str();
  Remember(clock->DevicePath(), "command", history::Outcome::Set);
  Remember(clock->DevicePath(), "nmea", history::Outcome::Failed);
  RememberKind(*port_, port, historyPath_);
  EXPECT_FALSE(SyncClock(*port_, port, status_));
  EXPECT_EQ(std::string(status_.GetString()), "Nothing arrived from the GPS receiver.\n");
  EXPECT_EQ(clock->Received(), "");
  EXPECT_TRUE(errorsNs_.empty());
}

TEST_F(RememberedKindTest, ARememberedCommandClockIsNotListenedForUntilItFails) {
  sim::ReceiverConfig config;
  config.paced = false;
  const std::string device = StartReceiver(config);
  const CString port = device.c_str();
  // The last run here talked with the command clock: this one does so at
  // once, without listening, and so fails on the receiver now there...
  Remember(device, "command", history::Outcome::Set);
  RememberKind(*port_, port, historyPath_);
  EXPECT_FALSE(SyncClock(*port_, port, status_));
  EXPECT_FALSE(receiver_->Received().empty()) << "written to at once, as a command clock";
  EXPECT_TRUE(errorsNs_.empty());
  // ...and the next run, in another process, listens and finds the receiver.
  Remember(device, "command", history::Outcome::Failed);
  CCommPort next(CCommPort::WithoutStoredSettings{});
  RememberKind(next, port, historyPath_);
  EXPECT_FALSE(next.FoundKindKept().has_value());
  const std::size_t written = receiver_->Received().size();
  ASSERT_TRUE(SyncClock(next, port, status_)) << status_.GetString();
  EXPECT_EQ(receiver_->Received().size(), written);
  ASSERT_EQ(errorsNs_.size(), 1u);
  EXPECT_LE(std::abs(errorsNs_[0]), kCloseNs);
}

TEST_F(RememberedKindTest, ARememberedReceiverIsReadWithoutListening) {
  sim::ReceiverConfig config;
  config.paced = false;
  const std::string device = StartReceiver(config);
  Remember("/dev/elsewhere", "command", history::Outcome::Set);
  Remember(device, "nmea", history::Outcome::Read);
  RememberKind(*port_, device.c_str(), historyPath_);
  ASSERT_TRUE(port_->FoundKindKept().has_value());
  EXPECT_EQ(port_->FoundKindKept()->kind, ClockKind::Nmea);
  ASSERT_TRUE(SyncClock(*port_, device.c_str(), status_)) << status_.GetString();
  EXPECT_TRUE(receiver_->Received().empty());
}

}  // namespace
