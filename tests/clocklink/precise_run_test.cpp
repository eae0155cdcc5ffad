// The precise run against the simulated clock on a pseudo-terminal: the clock
// calls are recorded through the seam, with the truth (the simulated clock's
// time) taken at the moment of each call.

#include "clocklink/precise_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/settings.h"
#include "fixtures.h"
#include "sim/sim_clock.h"
#include "status_line.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/messages.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

std::int64_t RealNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct Step {
  timespec set;
  std::int64_t errorNs;  // the time set minus the simulated clock's time then
};

class PreciseRunTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    // The command clock's readings; the receiver's have their own suite.
    profile_.Set(keys::kClock, keys::kKind, keys::kKindCommand);
    previousSetter_ = platform::SetClockSetter([this](const timespec& when) {
      const std::int64_t truth = RealNs() + clockOffsetNs_;
      steps_.push_back({when, std::int64_t{when.tv_sec} * 1'000'000'000 + when.tv_nsec - truth});
      return answer_;
    });
    previousSlewer_ = platform::SetClockSlewer([this](std::chrono::microseconds delta) {
      slews_.push_back(delta.count() * 1000);
      return answer_;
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

  bool Run(const sim::ClockConfig& config) {
    clockOffsetNs_ = std::int64_t{config.offset.count()} * kMs;
    clock_ = fixtures::StartClock(config);
    if (!clock_) return false;
    if (SyncClockPrecisely(*port_, clock_->DevicePath().c_str(), status_)) return true;
    // A burst may give no reading rather than a doubtful one (rarely on a
    // quiet machine, more often on a loaded one); two in a row would be a fault.
    if (config.fixedReply || status_ != "The clock's change of second was not caught.\n") return false;
    return SyncClockPrecisely(*port_, clock_->DevicePath().c_str(), status_);
  }

  std::int64_t clockOffsetNs_ = 0;
  int answer_ = 0;
  std::vector<Step> steps_;
  std::vector<std::int64_t> slews_;
  int timeChanges_ = 0;
  std::unique_ptr<sim::SimClock> clock_;
  std::unique_ptr<CCommPort> port_;
  CString status_ = "from before";

 private:
  platform::ClockSetter previousSetter_;
  platform::ClockSlewer previousSlewer_;
  platform::MessageDispatcher previousDispatcher_;
};

struct RunCase {
  std::string label;
  std::int64_t offsetMs;
  bool slewed;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.label; }

class PreciseRunOffsetTest : public PreciseRunTest, public ::testing::WithParamInterface<RunCase> {};

// Below 128 ms the clock is slewed by about the offset; from it on, stepped
// to the simulated clock's time; either is announced once.
// A reading claims at most 30 ms either way (a burst that cannot pin the
// second down closer gives none), and the clock may read its time up to a
// millisecond early: a loaded machine's slow polls may leave that much.
constexpr double kMostClaimedMs = 31.0;

TEST_P(PreciseRunOffsetTest, SlewsOrStepsToTheSimulatedClockWithinWhatAReadingMayClaim) {
  const RunCase& c = GetParam();
  ASSERT_TRUE(Run(fixtures::TypicalClock(c.offsetMs))) << status_.GetString();

  if (c.slewed) {
    ASSERT_EQ(slews_.size(), 1u);
    EXPECT_TRUE(steps_.empty());
    EXPECT_NEAR(static_cast<double>(slews_[0]), static_cast<double>(c.offsetMs * kMs), kMostClaimedMs * kMs);
  } else {
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_TRUE(slews_.empty());
    EXPECT_NEAR(static_cast<double>(steps_[0].errorNs), 0.0, kMostClaimedMs * kMs);
  }
  EXPECT_EQ(timeChanges_, 1);
  EXPECT_FALSE(port_->IsOpen());

  // "Last UTC Time Set 12:34:57.123 (slewed -0.012 s)": for a step, the time
  // set to the millisecond; the amount within what a reading may claim of the offset.
  const std::optional<StatusLine> line = ParseStatusLine(status_.GetString(), true);
  ASSERT_TRUE(line) << status_.GetString();
  EXPECT_EQ(line->done, c.slewed ? "slewed" : "stepped");
  EXPECT_NEAR(static_cast<double>(line->amountMs), static_cast<double>(c.offsetMs), kMostClaimedMs);
  if (!c.slewed) {
    const std::optional<long long> apart = MsAfterShown(line->time, steps_[0].set);
    ASSERT_TRUE(apart) << line->time;
    EXPECT_GE(*apart, 0) << line->time;
    EXPECT_LE(*apart, 5) << line->time;
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, PreciseRunOffsetTest,
                         ::testing::Values(RunCase{"ComputerBehind60MsIsSlewed", 60, true},
                                           RunCase{"ComputerAhead60MsIsSlewed", -60, true},
                                           RunCase{"ComputerBehind3SIsStepped", 3000, false},
                                           RunCase{"ComputerAheadAQuarterIsStepped", -250, false},
                                           RunCase{"ComputerBehind200MsIsStepped", 200, false}),
                         fixtures::ByLabel{});

// No reading: the reading's own cause, nothing set, nothing announced.
TEST_F(PreciseRunTest, NoReadingSetsNothingAndSaysWhy) {
  profile_.Set(keys::kCommunication, keys::kCharDelay, 20);
  profile_.Set(keys::kCommunication, keys::kReadTimeOut, 50);
  sim::ClockConfig silent;
  silent.noReply = true;
  EXPECT_FALSE(Run(silent));
  EXPECT_EQ(std::string(status_.GetString()), "No time line from the clock.\n");

  // The stuck clock answers: the usual pauses, so that polls a busy machine
  // holds up are not taken for a clock that stopped answering.
  profile_.Set(keys::kCommunication, keys::kCharDelay, keys::kDefaultCharDelay);
  profile_.Set(keys::kCommunication, keys::kReadTimeOut, keys::kDefaultReadTimeOut);
  sim::ClockConfig stuck = fixtures::TypicalClock(0);
  stuck.fixedReply = "5:12:34:56\r\n";
  EXPECT_FALSE(Run(stuck));
  EXPECT_EQ(std::string(status_.GetString()), "The clock's change of second was not caught.\n");

  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(slews_.empty());
  EXPECT_EQ(timeChanges_, 0);
}

// The system refuses both ways of moving the clock: the run fails as the
// whole-second run does, with the cause in the thread's last error.
TEST_F(PreciseRunTest, ARefusedStepOrSlewFailsTheRun) {
  answer_ = EPERM;
  for (const std::int64_t offsetMs : {40, 1500}) {
    SetLastError(0);
    EXPECT_FALSE(Run(fixtures::TypicalClock(offsetMs)));
    EXPECT_EQ(std::string(status_.GetString()), "SetSystemTime() failed.\n");
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  }
  EXPECT_EQ(slews_.size() + steps_.size(), 2u);
  EXPECT_EQ(timeChanges_, 0);
}

// [Update] Precise asks for the precise run only when it is 1.
TEST_F(PreciseRunTest, OnlyPreciseEqualToOneAsksForThePreciseRun) {
  const struct {
    std::optional<const char*> value;
    bool precise;
  } cases[] = {{std::nullopt, false}, {"0", false}, {"1", true},  {" 1 ", true},  {"2", false},
               {"-1", false},         {"", false},  {"yes", false}, {"on", false}, {"1 ms", true}};
  for (const auto& c : cases) {
    if (c.value) {
      profile_.Set(keys::kUpdate, keys::kPrecise, *c.value);
    } else {
      WritePrivateProfileStringA(keys::kUpdate, keys::kPrecise, nullptr, profile_.Path().c_str());
    }
    EXPECT_EQ(PreciseSetting(), c.precise) << (c.value ? *c.value : "(absent)");
  }
}

}  // namespace
