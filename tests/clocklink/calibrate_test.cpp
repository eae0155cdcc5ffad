// Measuring an NMEA receiver's delay against the computer's clock, and
// keeping it in the profile: the simulated receiver and the simulated command
// clock on pseudo-terminals. The clock calls go to the seam, which records
// them: calibrating sets nothing.
#include <gtest/gtest.h>
#include <sys/timex.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clocklink/calibrate.h"
#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/sync_command.h"
#include "fixtures.h"
#include "scoped.h"
#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"
#include "win32/clock_seam.h"
#include "win32/kernel_clock.h"
#include "win32/timedate.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;
// Few bursts keep the tests short; the command line takes 20. Where only
// what is printed or written is looked at, fewer still.
constexpr int kBursts = 5;
constexpr int kFewBursts = 3;
// The median of a few bursts is off by no more than the simulator's thread
// is late on a busy machine (a few ms), or a paced first byte takes to cross
// the line (1 ms at 9600 baud): close enough that a burst timed by its end, a
// wrong second or the raw clock taken for the computer's would show.
constexpr std::int64_t kCloseNs = 10 * kMs;

constexpr const char* kNoTimeService =
    "horalink-sync: no time service (systemd-timesyncd, chronyd or ntpd) keeps this computer's clock, and the "
    "delay is measured against it: a clock that is off gives a delay that is off by as much\n";

// A time service keeping the computer's clock, or none, as timedated and the
// kernel would say.
class ScopedTimeService : public ScopedTimeAnswers {
 public:
  explicit ScopedTimeService(bool kept) : ScopedTimeAnswers(kept, kept ? 0 : STA_UNSYNC) {}
};

struct Printed {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class CalibrateTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    previousSetter_ = platform::SetClockSetter([this](const timespec&) {
      ++clockCalls_;
      return 0;
    });
    previousSlewer_ = platform::SetClockSlewer([this](std::chrono::microseconds) {
      ++clockCalls_;
      return 0;
    });
    port_ = std::make_unique<CCommPort>(CCommPort::WithoutStoredSettings{});
  }
  void TearDown() override {
    port_.reset();
    platform::SetClockSlewer(previousSlewer_);
    platform::SetClockSetter(previousSetter_);
    ClockLinkTest::TearDown();
  }

  CString StartReceiver(const sim::ReceiverConfig& config) {
    receiver_ = std::make_unique<sim::SimReceiver>(config);
    EXPECT_TRUE(receiver_->Start());
    return receiver_->DevicePath().c_str();
  }

  // horalink-sync's calibration as its main calls it, with what it prints.
  Printed Calibrate(const CString& port, int bursts = kBursts) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Printed printed;
    printed.exitCode = synccmd::Calibrate(*port_, port, bursts);
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
  }

  // The profile as a user left it: comments, blank lines, other sections.
  void WriteUsersProfile(const std::string& clockSection) {
    std::ofstream(profile_.Path()) << "; my GPS\n[Communication]\nCommPort=COM2\nCharDelay=100\n\n"
                                   << clockSection << "[Debug]\n; off for now\nVerbose=0\n";
  }

  ScopedEnv state_{"XDG_STATE_HOME", dir_.File("state").c_str()};
  ScopedEnv stateDirectory_{"STATE_DIRECTORY", nullptr};
  int clockCalls_ = 0;
  std::unique_ptr<sim::SimReceiver> receiver_;
  std::unique_ptr<CCommPort> port_;

 private:
  platform::ClockSetter previousSetter_;
  platform::ClockSlewer previousSlewer_;
};

struct DelayCase {
  const char* label;
  bool paced;
  std::chrono::microseconds delay;
  std::chrono::microseconds jitter;
  std::chrono::milliseconds offset;  // the receiver's time ahead of the computer's
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.label; }

class CalibrateDelayTest : public CalibrateTest, public testing::WithParamInterface<DelayCase> {};

// The delay found is the simulated one, less the receiver's time ahead of the
// computer's (which no calibration can tell from a delay), paced or not.
TEST_P(CalibrateDelayTest, FindsTheReceiversDelay) {
  const DelayCase& c = GetParam();
  profile_.Set(keys::kClock, keys::kNmeaDelay, 300);  // whatever it held is not used
  const CString port = StartReceiver({sim::SentenceMix::MultiGnss, c.delay, c.jitter, c.paced, {}, c.offset});
  nmea::DelayFigures figures;
  CString status;
  ASSERT_TRUE(MeasureNmeaDelay(*port_, port, kBursts, figures, status)) << status.GetString();
  const std::int64_t expected = std::int64_t{c.delay.count()} * 1000 - std::int64_t{c.offset.count()} * kMs;
  EXPECT_NEAR(static_cast<double>(figures.delayNs), static_cast<double>(expected), kCloseNs) << figures.delayNs;
  EXPECT_GE(2 * figures.used, kBursts);
  EXPECT_LE(figures.lowNs, figures.delayNs);
  EXPECT_GE(figures.highNs, figures.delayNs);
  // A spread that says how much the receiver's timing varies, and no more.
  EXPECT_LE(figures.spreadNs, std::int64_t{c.jitter.count()} * 1000 + kCloseNs);
  EXPECT_EQ(clockCalls_, 0);
  EXPECT_TRUE(receiver_->Received().empty()) << "a receiver is never sent anything";
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, CalibrateDelayTest,
    testing::Values(DelayCase{"Unpaced", false, 70ms, 0us, 0ms}, DelayCase{"Paced", true, 120ms, 0us, 0ms},
                    DelayCase{"PacedWithJitter", true, 250ms, 4ms, 0ms},
                    DelayCase{"UnpacedWithJitter", false, 40ms, 4ms, 0ms},
                    DelayCase{"ReceiverBehind", false, 90ms, 0us, -200ms}),
    fixtures::ByLabel{});

// The delay is written into [Clock] in place; every other line, comment and
// blank line stays as it was, byte for byte.
TEST_F(CalibrateTest, WritesNmeaDelayAloneAndSaysWhatAndWhere) {
  const ScopedTimeService service(true);
  WriteUsersProfile("[Clock]\nKind=NMEA\nNmeaDelay=0\n");
  const std::string before = fixtures::ReadText(profile_.Path());
  const CString port = StartReceiver({sim::SentenceMix::MultiGnss, 130ms, 2ms, false, {}, 0ms});

  const Printed printed = Calibrate(port);
  EXPECT_EQ(printed.exitCode, synccmd::kExitSet) << printed.err;
  EXPECT_EQ(printed.err, "");
  std::istringstream lines(printed.out);
  std::string listening, delay, wrote;
  std::getline(lines, listening);
  std::getline(lines, delay);
  std::getline(lines, wrote);
  EXPECT_EQ(listening, "Listening to the receiver on " + receiver_->DevicePath() + " for 5 bursts (about 6 s)");
  double delayMs = 0, spreadMs = 0;
  int used = 0;
  ASSERT_EQ(std::sscanf(delay.c_str(), "Receiver delay %lf ms (spread %lf ms over %d bursts, ", &delayMs,
                        &spreadMs, &used),
            3)
      << printed.out;
  EXPECT_NEAR(delayMs, 130.0, kCloseNs / kMs) << printed.out;
  EXPECT_GE(2 * used, kBursts);
  const std::optional<std::string> written = profile_.Get(keys::kClock, keys::kNmeaDelay);
  ASSERT_TRUE(written.has_value());
  // Rounded to the millisecond from the delay printed to a tenth.
  EXPECT_LE(std::abs(std::atoi(written->c_str()) - delayMs), 0.55) << printed.out;
  EXPECT_EQ(wrote, "Wrote NmeaDelay=" + *written + " to [Clock] in " + profile_.Path());

  std::string after = fixtures::ReadText(profile_.Path());
  const std::string line = "NmeaDelay=" + *written + "\n";
  ASSERT_NE(after.find(line), std::string::npos) << after;
  after.replace(after.find(line), line.size(), "NmeaDelay=0\n");
  EXPECT_EQ(after, before);
  EXPECT_EQ(clockCalls_, 0);
}

// A profile without the entry, or without the file at all, gains [Clock]
// NmeaDelay and nothing more.
TEST_F(CalibrateTest, AProfileWithoutTheEntryGainsItAlone) {
  const ScopedTimeService service(true);
  const CString port = StartReceiver({sim::SentenceMix::MultiGnss, 60ms, 0us, false, {}, 0ms});
  for (const bool exists : {true, false}) {
    std::filesystem::remove(profile_.Path());
    if (exists) WriteUsersProfile("");
    std::vector<std::string> entries = profile_.Entries();
    const Printed printed = Calibrate(port, kFewBursts);
    ASSERT_EQ(printed.exitCode, synccmd::kExitSet) << printed.err;
    const std::optional<std::string> written = profile_.Get(keys::kClock, keys::kNmeaDelay);
    ASSERT_TRUE(written.has_value());
    EXPECT_NEAR(std::atoi(written->c_str()), 60, kCloseNs / kMs);
    entries.push_back("Clock/NmeaDelay=" + *written);
    EXPECT_EQ(profile_.Entries(), entries) << (exists ? "a profile of the user's" : "no profile");
  }
}

struct RefusalCase {
  const char* label;
  const char* kind;  // [Clock] Kind; null: none (found on the port)
  bool commandClock;  // else a receiver with `faults`, `offset`
  sim::BurstFaults faults;
  std::chrono::milliseconds offset;
  const char* cause;  // standard error's last line
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class CalibrateRefusalTest : public CalibrateTest, public testing::WithParamInterface<RefusalCase> {};

// No delay, or none a receiver could have: the profile is left as it was,
// byte for byte, the cause said on standard error, and the exit status is 1.
TEST_P(CalibrateRefusalTest, WritesNothingAndSaysWhy) {
  const RefusalCase& c = GetParam();
  const ScopedTimeService service(true);
  WriteUsersProfile(c.kind ? std::string("[Clock]\nKind=") + c.kind + "\nNmeaDelay=55\n" : "");
  const std::string before = fixtures::ReadText(profile_.Path());
  std::unique_ptr<sim::SimClock> clock;
  CString port;
  if (c.commandClock) {
    clock = fixtures::StartClock();
    ASSERT_NE(clock, nullptr);
    port = clock->DevicePath().c_str();
  } else {
    port = StartReceiver({sim::SentenceMix::MultiGnss, 70ms, 0us, false, c.faults, c.offset});
  }

  const Printed printed = Calibrate(port);
  EXPECT_EQ(printed.exitCode, synccmd::kExitNotSet);
  // The cause is the last line, and the whole of it but for a path at its end.
  const std::size_t lastLine = printed.err.size() < 2 ? std::string::npos : printed.err.rfind('\n', printed.err.size() - 2);
  const std::string cause = printed.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  EXPECT_TRUE(cause.starts_with(c.cause) && cause.ends_with("\n")) << printed.err;
  EXPECT_EQ(printed.out.find("Wrote"), std::string::npos) << printed.out;
  EXPECT_EQ(fixtures::ReadText(profile_.Path()), before);
  EXPECT_EQ(clockCalls_, 0);
  if (clock) {
    EXPECT_EQ(clock->Received(), "") << "nothing is sent while listening";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, CalibrateRefusalTest,
    testing::Values(
        RefusalCase{"CommandClockFound", nullptr, true, {}, 0ms,
                    "horalink-sync: Calibration is for NMEA receivers, and nothing on the port sent a sentence "
                    "unasked (the command clock does not).\n"},
        RefusalCase{"CommandClockSaidSo", "Command", false, {}, 0ms,
                    "horalink-sync: Calibration is for NMEA receivers, and the profile says the port has the "
                    "command clock ([Clock] Kind=Command).\n"},
        RefusalCase{"NoFix", nullptr, false, {true, false, false}, 0ms,
                    "horalink-sync: The GPS receiver has no fix.\n"},
        RefusalCase{"BadChecksums", "NMEA", false, {false, true, false}, 0ms,
                    "horalink-sync: No valid sentence from the GPS receiver.\n"},
        // 70 ms late by a receiver 2.2 s behind the computer: 2.27 s.
        RefusalCase{"BeyondTwoSeconds", nullptr, false, {}, -2200ms,
                    "horalink-sync: a delay beyond 2000 ms either way is no receiver's: the receiver's time or "
                    "the computer's clock is off by as much; nothing written to /"}),
    fixtures::ByLabel{});

// The warning comes only when nothing keeps the computer's clock, and does
// not stop the calibration.
TEST_F(CalibrateTest, WarnsWhenNoTimeServiceKeepsTheComputersClock) {
  const CString port = StartReceiver({sim::SentenceMix::MultiGnss, 70ms, 0us, false, {}, 0ms});
  for (const bool kept : {false, true}) {
    const ScopedTimeService service(kept);
    const Printed printed = Calibrate(port, kFewBursts);
    EXPECT_EQ(printed.exitCode, synccmd::kExitSet) << printed.err;
    EXPECT_EQ(printed.err, kept ? "" : kNoTimeService);
    EXPECT_NE(printed.out.find("Wrote NmeaDelay="), std::string::npos) << printed.out;
  }
}

}  // namespace
