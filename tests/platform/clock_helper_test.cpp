// The real setter and slewer fall back on the clock helper when the kernel
// refuses them (these tests never hold CAP_SYS_TIME, so it always does). The
// helper here is a stand-in script that records how it was run and exits
// with the status a case gives; the real helper is tested in tests/settime.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "case_names.h"
#include "real_clock.h"
#include "temp_dir.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/systime.h"

namespace {

using std::chrono::microseconds;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ClockHelperFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (MayTouchTheRealClock()) GTEST_SKIP() << kHoldsTheClock;
    platform::SetClockSetter({});
    platform::SetClockSlewer({});
  }
  void TearDown() override {
    platform::SetClockSetter({});
    platform::SetClockSlewer({});
    platform::SetClockHelper({});
  }

  // A stand-in helper: writes its arguments, its environment and whether it
  // inherited descriptor `watched`, then runs `ending` (an exit, a signal...).
  std::string StandIn(const std::string& ending, int watched = 99) {
    const std::string path = dir_.File("helper");
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" >" << args_ << "\n"
                        << "/usr/bin/tr '\\0' '\\n' </proc/$$/environ >" << env_ << "\n"
                        << "if [ -e /proc/$$/fd/" << watched << " ]; then echo inherited >" << fds_
                        << "; fi\n"
                        << ending << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }

  void Use(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds{20}) {
    platform::SetClockHelper({path, limit});
  }

  TempDir dir_;
  std::string args_ = dir_.File("args"), env_ = dir_.File("env"), fds_ = dir_.File("fds");
};

TEST_F(ClockHelperFallback, AStepRefusedByTheKernelIsAskedOfTheHelper) {
  Use(StandIn("exit 0"));
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 5}), 0);
  EXPECT_EQ(ReadText(args_), "step\n1700000000.000000005\n");
}

TEST_F(ClockHelperFallback, ASlewRefusedByTheKernelIsAskedOfTheHelper) {
  Use(StandIn("exit 0"));
  EXPECT_EQ(platform::SlewClock(microseconds{-1500}), 0);
  EXPECT_EQ(ReadText(args_), "slew\n-1500\n");
}

TEST_F(ClockHelperFallback, TheHelperGetsAnEmptyEnvironmentAndNoDescriptorOfOurs) {
  const int inheritable = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: exec would keep it
  ASSERT_GE(inheritable, 3);
  ::setenv("HORALINK_SECRET", "x", 1);
  Use(StandIn("exit 0", inheritable));
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 0}), 0);
  ::unsetenv("HORALINK_SECRET");
  ::close(inheritable);
  EXPECT_EQ(ReadText(env_), "");
  EXPECT_EQ(ReadText(fds_), "");
}

struct StatusCase {
  const char* label;
  const char* ending;
  int err;
};

class ClockHelperStatus : public ClockHelperFallback, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ClockHelperStatus, BecomesAnErrnoForStepAndSlew) {
  Use(StandIn(GetParam().ending));
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 0}), GetParam().err);
  EXPECT_EQ(platform::SlewClock(microseconds{20}), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ClockHelperStatus,
                         ::testing::Values(StatusCase{"Set", "exit 0", 0},
                                           StatusCase{"BadRequest", "exit 2", EINVAL},
                                           StatusCase{"Refused", "exit 3", EPERM},
                                           StatusCase{"SystemError", "exit 4", EIO},
                                           StatusCase{"UnknownStatus", "exit 9", EIO},
                                           StatusCase{"Killed", "kill -KILL $$", EIO}),
                         [](const auto& c) { return std::string(c.param.label); });

// With SIGCHLD ignored the kernel reaps the helper and its status is lost: an
// unknown outcome is never taken for a clock set.
TEST_F(ClockHelperFallback, AHelperWhoseStatusIsLostIsNoSuccess) {
  Use(StandIn("exit 0"));
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  const int err = platform::SetClock(timespec{1700000000, 0});
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(ReadText(args_), "step\n1700000000.000000000\n") << "the helper did run";
}

// What SetSystemTime reports for it: the privilege error when refused, as
// when the kernel refused it before there was a helper.
TEST_F(ClockHelperFallback, SetSystemTimeReportsTheHelpersRefusalAsThePrivilegeError) {
  const SYSTEMTIME time{2024, 6, 0, 1, 12, 0, 0, 250};
  Use(StandIn("exit 3"));
  EXPECT_FALSE(SetSystemTime(&time));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  Use(StandIn("exit 0"));
  EXPECT_TRUE(SetSystemTime(&time));
  EXPECT_EQ(ReadText(args_), "step\n1717243200.250000000\n");
}

TEST_F(ClockHelperFallback, AReplacedSetterOrSlewerNeverRunsTheHelper) {
  Use(StandIn("exit 0"));
  platform::SetClockSetter([](const timespec&) { return EPERM; });
  platform::SetClockSlewer([](microseconds) { return EPERM; });
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 0}), EPERM);
  EXPECT_EQ(platform::SlewClock(microseconds{1}), EPERM);
  EXPECT_FALSE(std::filesystem::exists(args_));
}

TEST_F(ClockHelperFallback, ADryRunNeverRunsTheHelper) {
  Use(StandIn("exit 0"));
  ::setenv("HORALINK_DRY_RUN", "1", 1);
  const SYSTEMTIME time{2024, 6, 0, 1, 12, 0, 0, 0};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(SetSystemTime(&time));
  testing::internal::GetCapturedStderr();
  ::unsetenv("HORALINK_DRY_RUN");
  EXPECT_FALSE(std::filesystem::exists(args_));
}

struct UnusableCase {
  const char* label;
  const char* name;   // the helper's file in the test folder
  mode_t mode;        // 0: no such file
  const char* cause;  // strerror's text in the message
};

class ClockHelperUnusable : public ClockHelperFallback, public ::testing::WithParamInterface<UnusableCase> {};

// A helper that cannot be run (missing, or not executable by this user: not in
// its group) is the privilege error, named on standard error with the remedy.
TEST_P(ClockHelperUnusable, IsThePrivilegeErrorWithItsCauseOnStandardError) {
  const UnusableCase& c = GetParam();
  const std::string path = dir_.File(c.name);
  if (c.mode != 0) {
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), c.mode);
  }
  Use(path);
  testing::internal::CaptureStderr();
  const int err = platform::SetClock(timespec{1700000000, 0});
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, EPERM);
  EXPECT_NE(text.find("cannot run the clock helper " + path + ": " + c.cause + ";"), std::string::npos)
      << text;
  EXPECT_NE(text.find("(adduser NAME horalink-clock, then log in again)"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Helpers, ClockHelperUnusable,
                         ::testing::Values(UnusableCase{"Missing", "no-such-helper", 0, "No such file or directory"},
                                           UnusableCase{"NotExecutable", "helper-0644", 0644, "Permission denied"}),
                         [](const auto& c) { return std::string(c.param.label); });

// A helper that does not end is stopped at the limit: the caller never hangs.
TEST_F(ClockHelperFallback, AHelperThatHangsIsStoppedAtTheLimit) {
  Use(StandIn("exec /bin/sleep 600"), std::chrono::milliseconds{200});
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 0}), ETIMEDOUT);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("did not finish within 200 ms and was stopped"), std::string::npos) << text;
}

TEST(ClockHelperPath, IsBesideTheProgramInABuildTree) {
  // The test programs and horalink-settime share the build's bin/ folder.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(platform::DefaultClockHelperPath(),
            std::filesystem::path(self).parent_path() / "horalink-settime");
}

}  // namespace
