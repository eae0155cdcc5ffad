// Holding the time between runs: what a precise run does to the kernel's
// frequency, given the history's readings of its source. The kernel's
// frequency is stood in for through the layer's seams.

#include "clocklink/hold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clocklink/held_frequency.h"
#include "fixtures.h"
#include "history/record.h"
#include "history/store.h"
#include "win32/clock_seam.h"

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kStartMs = 1'797'000'000'000;  // 2026-12-12
constexpr double kDriftPpm = -20;  // the computer's clock loses 20 ppm: GPS time gains 72 ms an hour

// A precise run of the command clock on ttyUSB0 `hours` after the start: it
// read the offset the drift had grown to since the last run, and slewed it away.
history::Record PreciseRun(double hours, double offsetMs, double boundMs = 1.0) {
  history::Record r;
  r.timeMs = kStartMs + static_cast<std::int64_t>(hours * kHourMs);
  r.program = "horalink-sync";
  r.mode = "precise";
  r.port = "/dev/ttyUSB0";
  r.kind = "command";
  r.outcome = history::Outcome::Slewed;
  r.offsetMs = offsetMs;
  r.boundMs = boundMs;
  r.correctionMs = offsetMs;
  r.freqPpm = 0;
  return r;
}

double HourlyOffsetMs() { return -kDriftPpm * 3600e-3; }

class HoldTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    unsetenv("HORALINK_DRY_RUN");
    // The history and the frequency kept beside it, in the test's own folder.
    unsetenv("STATE_DIRECTORY");
    setenv("XDG_STATE_HOME", dir_.Path().c_str(), 1);
    historyPath_ = history::Store::DefaultPath();
    previousReader_ = platform::SetClockFrequencyReader([this] { return std::optional<double>(held_); });
    previousSetter_ = platform::SetClockFrequencySetter([this](double ppm) {
      sets_.push_back(ppm);
      held_ = ppm;
      return 0;
    });
  }
  void TearDown() override {
    platform::SetClockFrequencySetter(previousSetter_);
    platform::SetClockFrequencyReader(previousReader_);
    unsetenv("HORALINK_DRY_RUN");
    ClockLinkTest::TearDown();
  }

  // Two hourly runs in the history; the third is the current one.
  void KeepTwoRuns() {
    history::Store store(historyPath_);
    ASSERT_TRUE(store.Add(PreciseRun(0, 5)));
    ASSERT_TRUE(store.Add(PreciseRun(1, HourlyOffsetMs())));
  }
  static std::string FrequencyFile() { return heldfrequency::HeldFrequencyPath(); }

  std::string historyPath_;
  double held_ = 0;
  std::vector<double> sets_;
  platform::FrequencyReader previousReader_;
  platform::FrequencySetter previousSetter_;
};

TEST_F(HoldTest, SteersTowardsTheFrequencyThatCancelsTheDriftAndKeepsIt) {
  KeepTwoRuns();
  const hold::Steered steered = hold::Steer(PreciseRun(2, HourlyOffsetMs()), hold::Mode::Auto, historyPath_);
  ASSERT_EQ(sets_.size(), 1u) << steered.problem;
  // Never past what the readings' bounds allow: +20 within the bound, from below.
  EXPECT_GT(sets_[0], 19.0);
  EXPECT_LE(sets_[0], 20.001);
  EXPECT_TRUE(steered.changed);
  ASSERT_TRUE(steered.heldPpm);
  EXPECT_DOUBLE_EQ(*steered.heldPpm, sets_[0]);
  EXPECT_TRUE(steered.problem.empty()) << steered.problem;
  const std::string text = hold::HoldingText(steered);
  EXPECT_TRUE(text.rfind("holding +19.", 0) == 0 || text == "holding +20.0 ppm") << text;
  EXPECT_TRUE(std::filesystem::exists(FrequencyFile()));
}

// Cases in which the kernel's frequency is left as it is, whatever the history says.
struct Untouched {
  const char* label;
  hold::Mode mode;
  bool otherService;
  history::Outcome outcome;
  double boundMs;
};

class HoldLeavesAlone : public HoldTest, public ::testing::WithParamInterface<Untouched> {};

TEST_P(HoldLeavesAlone, TheKernelsFrequency) {
  KeepTwoRuns();
  held_ = 3.5;
  history::Record current = PreciseRun(2, HourlyOffsetMs(), GetParam().boundMs);
  current.otherService = GetParam().otherService;
  current.outcome = GetParam().outcome;
  const hold::Steered steered = hold::Steer(current, GetParam().mode, historyPath_);
  EXPECT_TRUE(sets_.empty());
  EXPECT_FALSE(steered.changed);
  ASSERT_TRUE(steered.heldPpm);
  EXPECT_DOUBLE_EQ(*steered.heldPpm, 3.5);  // what the record keeps: the kernel's, untouched
  EXPECT_FALSE(std::filesystem::exists(FrequencyFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldLeavesAlone,
    ::testing::Values(Untouched{"HoldOff", hold::Mode::Off, false, history::Outcome::Slewed, 1.0},
                      Untouched{"OtherService", hold::Mode::Auto, true, history::Outcome::Slewed, 1.0},
                      Untouched{"WholeSecondRun", hold::Mode::Auto, false, history::Outcome::Set, 1000.0},
                      Untouched{"FailedRun", hold::Mode::Auto, false, history::Outcome::Failed, 1.0},
                      Untouched{"QueryChangesNothing", hold::Mode::Auto, false, history::Outcome::Read, 1.0}),
    fixtures::ByLabel{});

TEST_F(HoldTest, DryRunNamesTheWholeCorrectionAndChangesNothing) {
  KeepTwoRuns();
  setenv("HORALINK_DRY_RUN", "1", 1);
  ::testing::internal::CaptureStderr();
  const hold::Steered steered = hold::Steer(PreciseRun(2, HourlyOffsetMs()), hold::Mode::Auto, historyPath_);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sets_.empty());
  EXPECT_FALSE(steered.changed);
  ASSERT_TRUE(steered.wouldSetPpm);
  EXPECT_NEAR(*steered.wouldSetPpm, 20.0, 0.6);
  EXPECT_NE(said.find("dry run: would set the clock's frequency to +"), std::string::npos) << said;
  EXPECT_EQ(hold::HoldingText(steered).rfind("would hold +", 0), 0u) << hold::HoldingText(steered);
  EXPECT_FALSE(std::filesystem::exists(FrequencyFile()));
}

TEST_F(HoldTest, AReadingFarOffMovesTheFrequencyNoFurtherThanTheOthersAllow) {
  {
    history::Store store(historyPath_);
    for (int hour = 0; hour < 4; ++hour) ASSERT_TRUE(store.Add(PreciseRun(hour, hour == 0 ? 5 : HourlyOffsetMs())));
  }
  // 500 ms off, with the bound of a good reading.
  hold::Steer(PreciseRun(4, HourlyOffsetMs() + 500), hold::Mode::Auto, historyPath_);
  for (const double ppm : sets_) EXPECT_NEAR(ppm, 20.0, 1.0);
}

TEST_F(HoldTest, TheFrequencyHeldBeforeABootIsSetAgainOnceOnTheSameMachine) {
  const std::string file = FrequencyFile();
  const heldfrequency::MachineIds here = heldfrequency::CurrentMachineIds();
  ASSERT_TRUE(heldfrequency::SaveHeldFrequency(file, 12.5, {here.machine, "an-earlier-boot"}, nullptr));
  EXPECT_EQ(hold::RestoreAfterBoot(hold::Mode::Auto, false), "");
  EXPECT_EQ(sets_, std::vector<double>{12.5});
  EXPECT_EQ(hold::RestoreAfterBoot(hold::Mode::Auto, false), "");
  EXPECT_EQ(sets_, std::vector<double>{12.5});  // once only
}

TEST_F(HoldTest, NothingIsRestoredFromAnotherMachineWithHoldOffOrBesideAnotherService) {
  const std::string file = FrequencyFile();
  const heldfrequency::MachineIds here = heldfrequency::CurrentMachineIds();
  ASSERT_TRUE(heldfrequency::SaveHeldFrequency(file, 12.5, {"another-machine", "an-earlier-boot"}, nullptr));
  EXPECT_EQ(hold::RestoreAfterBoot(hold::Mode::Auto, false), "");
  ASSERT_TRUE(heldfrequency::SaveHeldFrequency(file, 12.5, {here.machine, "an-earlier-boot"}, nullptr));
  EXPECT_EQ(hold::RestoreAfterBoot(hold::Mode::Off, false), "");
  EXPECT_EQ(hold::RestoreAfterBoot(hold::Mode::Auto, true), "");
  EXPECT_TRUE(sets_.empty());
}

TEST(HoldText, IsAddedOnTheStatusLineKeepingItsLineFeed) {
  hold::Steered steered;
  steered.heldPpm = 20.31;
  EXPECT_EQ(hold::WithHolding("Last UTC Time Set 12:34:57.123 (slewed -0.012 s)\n", steered),
            "Last UTC Time Set 12:34:57.123 (slewed -0.012 s); holding +20.3 ppm\n");
  steered.heldPpm = 0;
  EXPECT_EQ(hold::WithHolding("Last UTC Time Set 12:34:57\n", steered), "Last UTC Time Set 12:34:57\n");
  steered.heldPpm = -4.06;
  EXPECT_EQ(hold::WithHolding("set", steered), "set; holding -4.1 ppm");
}

}  // namespace
