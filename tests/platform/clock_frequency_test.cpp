// The kernel's frequency for the clock, through the layer: the seam's reader
// and setter, the rule and record every change passes, a dry run that says
// what it would set, the gate of work called off, and the real calls of a
// process that holds the right and of the helper, both before a recorder.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scoped.h"
#include "settime/serve.h"
#include "temp_dir.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/systime.h"
#include "win32/work_cancel.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The setter records what it is given and answers `answer_`; the reader says
// `held_`; changes are recorded in `events_` beside them, under a lock of the
// test's own. The real ones come back at the end.
class ClockFrequencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockFrequencySetter([this](double ppm) {
      set_.push_back(ppm);
      events_.push_back("frequency");
      return answer_;
    });
    platform::SetClockFrequencyReader([this] { return held_; });
    platform::SetClockLockPath(dir_.File("clock.lock"));
    platform::SetAuditLog([this](int priority, const std::string& message) {
      events_.push_back("log " + std::to_string(priority) + " " + message);
      return 0;
    });
  }
  void TearDown() override {
    platform::SetClockFrequencySetter({});
    platform::SetClockFrequencyReader({});
    platform::SetAuditLog({});
    platform::SetClockLockPath({});
  }

  TempDir dir_;
  ScopedNow now_{Utc(2024, 2, 29, 23, 59, 59, 900)};
  ScopedEnv dryRun_{"HORALINK_DRY_RUN", nullptr};
  std::vector<double> set_;
  std::vector<std::string> events_;
  std::optional<double> held_ = 1.5;
  int answer_ = 0;
};

TEST_F(ClockFrequencyTest, IsSetToTheThousandthOfAPpmAndRecordedBeforeAndAfter) {
  ASSERT_TRUE(SetSystemClockFrequency(20.3006)) << GetLastError();
  EXPECT_EQ(set_, std::vector<double>{20.301});
  const std::string who = "user " + settime::UserName(::getuid()) + " (uid " + std::to_string(::getuid()) + ") ";
  EXPECT_EQ(events_, (std::vector<std::string>{
                         "log 5 " + who + "sets the clock's frequency to +20.301 ppm: the time before is "
                                          "2024-02-29T23:59:59.900000000Z",
                         "frequency",
                         "log 5 " + who + "set the clock's frequency to +20.301 ppm (it was +1.500 ppm): before "
                                          "2024-02-29T23:59:59.900000000Z, after 2024-02-29T23:59:59.900000000Z"}));
}

TEST_F(ClockFrequencyTest, ReadsWhatTheKernelSays) {
  double ppm = 0;
  held_ = -20.25;
  ASSERT_TRUE(GetSystemClockFrequency(&ppm));
  EXPECT_EQ(ppm, -20.25);
  held_.reset();
  SetLastError(0);
  EXPECT_FALSE(GetSystemClockFrequency(&ppm));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

struct OutOfRange {
  const char* label;
  double ppm;
};

class ClockFrequencyOutOfRange : public ClockFrequencyTest, public ::testing::WithParamInterface<OutOfRange> {};

// Refused before anything is recorded or said, dry run or not; the kernel's
// own limit is never left to cut a value short.
TEST_P(ClockFrequencyOutOfRange, IsRefusedWithNothingSetOrSaid) {
  for (const char* dry : {"0", "1"}) {
    const ScopedEnv dryRun("HORALINK_DRY_RUN", dry);
    ::testing::internal::CaptureStderr();
    SetLastError(0);
    EXPECT_FALSE(SetSystemClockFrequency(GetParam().ppm));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(platform::SetClockFrequency(GetParam().ppm), EINVAL);
  }
  EXPECT_TRUE(events_.empty()) << ::testing::PrintToString(events_);
}

INSTANTIATE_TEST_SUITE_P(Values, ClockFrequencyOutOfRange,
                         ::testing::Values(OutOfRange{"JustAbove", 500.0006}, OutOfRange{"JustBelow", -500.0006},
                                           OutOfRange{"Far", 1e300},
                                           OutOfRange{"Infinite", -std::numeric_limits<double>::infinity()},
                                           OutOfRange{"NotANumber", std::numeric_limits<double>::quiet_NaN()}),
                         [](const auto& c) { return std::string(c.param.label); });

TEST_F(ClockFrequencyTest, TheLimitsThemselvesAreTaken) {
  EXPECT_TRUE(SetSystemClockFrequency(500.0));
  EXPECT_TRUE(SetSystemClockFrequency(-500.0));
  EXPECT_EQ(set_, (std::vector<double>{500.0, -500.0}));
}

TEST_F(ClockFrequencyTest, RefusalsGiveZeroAndTheMappedCode) {
  for (const auto& [err, code] : {std::pair{EPERM, ERROR_PRIVILEGE_NOT_HELD}, std::pair{EINVAL, ERROR_INVALID_PARAMETER}}) {
    answer_ = err;
    SetLastError(0);
    EXPECT_FALSE(SetSystemClockFrequency(20.0));
    EXPECT_EQ(GetLastError(), code);
  }
}

struct DryRunCase {
  double ppm;
  const char* said;
};

class ClockFrequencyDryRun : public ClockFrequencyTest, public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(ClockFrequencyDryRun, SaysTheFrequencyItWouldSetAndSetsNothing) {
  const ScopedEnv dryRun("HORALINK_DRY_RUN", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(SetSystemClockFrequency(GetParam().ppm));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().said);
  EXPECT_TRUE(set_.empty());
  EXPECT_TRUE(events_.empty()) << "nothing changed, nothing to record";
}

INSTANTIATE_TEST_SUITE_P(
    Values, ClockFrequencyDryRun,
    ::testing::Values(DryRunCase{20.0, "dry run: would set the clock's frequency to +20.000 ppm\n"},
                      DryRunCase{-3.1254, "dry run: would set the clock's frequency to -3.125 ppm\n"},
                      DryRunCase{0.0, "dry run: would set the clock's frequency to +0.000 ppm\n"},
                      DryRunCase{-0.0001, "dry run: would set the clock's frequency to +0.000 ppm\n"},
                      DryRunCase{500.0, "dry run: would set the clock's frequency to +500.000 ppm\n"}),
    [](const auto& c) { return "Case" + std::to_string(c.index); });

// Work called off (Stop, Exit) changes nothing after the call that ended it.
TEST_F(ClockFrequencyTest, WorkCalledOffSetsNothing) {
  auto canceller = std::make_shared<platform::WorkCanceller>();
  const platform::CancelScope scope(canceller);
  ASSERT_TRUE(SetSystemClockFrequency(20.0));
  canceller->Cancel();
  SetLastError(0);
  EXPECT_FALSE(SetSystemClockFrequency(21.0));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(set_, std::vector<double>{20.0});
}

// ---- the real calls, before the recorder ----

// The process the tests below start: this program again, with the recorder in
// front of the kernel's calls and the system log. It sets the frequency and
// reads it through the layer's real calls, and writes what they gave to
// HORALINK_TEST_RESULT.
TEST(ClockFrequencyChild, SetsAndReadsThroughTheRealCalls) {
  const char* result = std::getenv("HORALINK_TEST_RESULT");
  if (result == nullptr) GTEST_SKIP() << "started only by ClockFrequencyReal";
  platform::SetClockLockPath(std::getenv("HORALINK_TEST_LOCK"));
  ::testing::internal::CaptureStderr();
  const BOOL set = SetSystemClockFrequency(-3.125);
  const DWORD error = GetLastError();
  const std::optional<double> read = platform::ReadClockFrequency();
  std::ofstream(result) << "set " << set << " " << error << "\nread " << (read ? std::to_string(*read) : "none")
                        << "\n"
                        << ::testing::internal::GetCapturedStderr();
}

#ifdef HORALINK_SETTIME_RECORDER
struct ChildRun {
  std::vector<std::string> calls;
  std::string result;
};

// `settings` go to the recorder; without HORALINK_SETTIME_CAP=1 the child
// lacks the right and asks the helper beside it, which the recorder follows.
ChildRun RunChild(const std::string& settings) {
  TempDir dir;
  const std::string calls = dir.File("calls"), said = dir.File("result");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string command = "env LD_PRELOAD=" HORALINK_SETTIME_RECORDER
                              " ASAN_OPTIONS=verify_asan_link_order=0 HORALINK_SETTIME_SYSLOG=record"
                              " HORALINK_CLOCK_FREQUENCY=1310720 " + settings +
                              " HORALINK_SETTIME_LOG=" + calls + " HORALINK_TEST_RESULT=" + said +
                              " HORALINK_TEST_LOCK=" + dir.File("lock") + " " + self +
                              " --gtest_filter=ClockFrequencyChild.* >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return {Lines(calls), ReadText(said)};
}

const std::string kNotice = "log " + std::to_string(LOG_AUTHPRIV | LOG_NOTICE) + " user ";

// The sync unit holds the right: it sets the kernel's frequency itself, with
// the record first, as the helper does.
TEST(ClockFrequencyReal, AProcessThatHoldsTheRightSetsItItselfAfterTheRecord) {
  const ChildRun run = RunChild("HORALINK_SETTIME_CAP=1");
  EXPECT_EQ(run.result, "set 1 0\nread 20.000000\n");
  ASSERT_EQ(run.calls.size(), 3u) << ::testing::PrintToString(run.calls);
  EXPECT_TRUE(run.calls[0].starts_with(kNotice)) << run.calls[0];
  EXPECT_NE(run.calls[0].find(" sets the clock's frequency to -3.125 ppm: the time before is 20"), std::string::npos)
      << run.calls[0];
  EXPECT_EQ(run.calls[1], "frequency 0 -204800");
  EXPECT_NE(run.calls[2].find(" set the clock's frequency to -3.125 ppm (it was +20.000 ppm): before "),
            std::string::npos)
      << run.calls[2];
}

// Any other process asks the helper, whose request carries the frequency to the thousandth.
TEST(ClockFrequencyReal, AProcessWithoutTheRightAsksTheHelper) {
  if (std::getenv("HORALINK_BIN_DIR") == nullptr) GTEST_SKIP() << "HORALINK_BIN_DIR is not set (ctest sets it)";
  const ChildRun run = RunChild("");
  EXPECT_EQ(run.result, "set 1 0\nread 20.000000\n");
  ASSERT_EQ(run.calls.size(), 3u) << ::testing::PrintToString(run.calls);
  EXPECT_NE(run.calls[0].find(" sets the clock's frequency to -3.125 ppm: the time before is 20"), std::string::npos)
      << run.calls[0];
  EXPECT_EQ(run.calls[1], "frequency 0 -204800");
}

TEST(ClockFrequencyReal, NothingIsSetWhenTheSystemLogCannotTakeItsRecord) {
  const ChildRun run = RunChild("HORALINK_SETTIME_CAP=1 HORALINK_SETTIME_SYSLOG=unreachable");
  EXPECT_EQ(run.calls, std::vector<std::string>{}) << "the kernel was asked";
  EXPECT_TRUE(run.result.starts_with("set 0 5\n")) << run.result;
  EXPECT_NE(run.result.find("the clock's frequency was not set: the system log did not take the record"),
            std::string::npos)
      << run.result;
}
#endif

// Reading changes nothing and needs no right: the real call, against the
// kernel's answer to adjtimex.
TEST(ClockFrequencyRead, IsTheKernelsOwnInPpm) {
  timex status{};
  ASSERT_NE(::adjtimex(&status), -1);
  const std::optional<double> ppm = platform::ReadClockFrequency();
  ASSERT_TRUE(ppm);
  EXPECT_EQ(*ppm, static_cast<double>(status.freq) / 65536.0);
  EXPECT_LE(std::fabs(*ppm), 500.0);
}

// ---- the helper asked ----

TEST(ClockFrequencyHelper, IsAskedForTheFrequencyToTheThousandth) {
  // Holding the right, this process would set the real frequency itself.
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) != 0) {
    GTEST_SKIP() << "CAP_SYS_TIME is in the bounding set: run with it dropped (setpriv --bounding-set -sys_time)";
  }
  TempDir dir;
  const std::string args = dir.File("args"), helper = dir.File("helper");
  std::ofstream(helper) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >" << args << "\nexit 0\n";
  ASSERT_EQ(::chmod(helper.c_str(), 0700), 0);
  const platform::ClockHelper previous = platform::SetClockHelper({helper, std::chrono::seconds{20}});
  EXPECT_EQ(platform::SetClockFrequency(-0.0016), 0);
  EXPECT_EQ(ReadText(args), "freq\n-0.002\n");
  EXPECT_EQ(platform::SetClockFrequency(123.4564), 0);
  EXPECT_EQ(ReadText(args), "freq\n+123.456\n");
  platform::SetClockHelper(previous);
}

}  // namespace
