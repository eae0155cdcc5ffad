// The real setter and slewer fall back on the clock helper when the kernel
// refuses them (these tests never hold CAP_SYS_TIME, so it always does). The
// helper here is a stand-in script that records how it was run and exits
// with the status a case gives; the real helper is tested in tests/settime.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "case_names.h"
#include "real_clock.h"
#include "settime/request.h"
#include "temp_dir.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/systime.h"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

std::int64_t RealNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ClockHelperFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (MayTouchTheRealClock()) GTEST_SKIP() << kHoldsTheClock;
    platform::SetClockSetter({});
    platform::SetClockStepper({});
    platform::SetClockSlewer({});
  }
  void TearDown() override {
    platform::SetClockSetter({});
    platform::SetClockStepper({});
    platform::SetClockSlewer({});
    platform::SetClockHelper({});
  }

  // The offset a stand-in helper was asked for ("step" and its argument), in nanoseconds.
  std::optional<std::int64_t> AskedOffset() const {
    const std::string text = ReadText(args_);
    const char* verb = "step\n";
    if (!text.starts_with(verb) || !text.ends_with("\n")) return std::nullopt;
    const std::string argument = text.substr(5, text.size() - 6);
    const auto request = settime::ParseRequest(std::vector<const char*>{"step", argument.c_str()});
    if (!request) return std::nullopt;
    return request->offset.count();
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

TEST_F(ClockHelperFallback, AStepRefusedByTheKernelIsAskedOfTheHelperAsTheOffset) {
  Use(StandIn("exit 0"));
  EXPECT_EQ(platform::StepClock(nanoseconds{-3'000'000'005}), 0);
  EXPECT_EQ(ReadText(args_), "step\n-3.000000005\n");
}

// An absolute time is asked of the helper as the offset to it from the real
// clock's time then, so that the helper's start does not make it late.
TEST_F(ClockHelperFallback, ASetRefusedByTheKernelIsAskedOfTheHelperAsTheOffsetToThatTime) {
  Use(StandIn("exit 0"));
  const std::int64_t before = RealNs();
  const std::int64_t target = before + 10'000'000'000;
  ASSERT_EQ(platform::SetClock(timespec{static_cast<time_t>(target / 1'000'000'000),
                                        static_cast<long>(target % 1'000'000'000)}),
            0);
  const std::int64_t after = RealNs();
  const std::optional<std::int64_t> offset = AskedOffset();
  ASSERT_TRUE(offset) << ReadText(args_);
  EXPECT_LE(*offset, target - before);
  EXPECT_GE(*offset, target - after);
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

TEST_P(ClockHelperStatus, BecomesAnErrnoForSetStepAndSlew) {
  Use(StandIn(GetParam().ending));
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 0}), GetParam().err);
  EXPECT_EQ(platform::StepClock(nanoseconds{1}), GetParam().err);
  EXPECT_EQ(platform::SlewClock(microseconds{20}), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ClockHelperStatus,
                         ::testing::Values(StatusCase{"Set", "exit 0", 0},
                                           StatusCase{"BadRequest", "exit 2", EINVAL},
                                           StatusCase{"Refused", "exit 3", EPERM},
                                           StatusCase{"NotRecordedOrSystemError", "exit 4", EACCES},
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
  EXPECT_TRUE(ReadText(args_).starts_with("step\n-")) << "the helper did run";
}

// ... unless the helper said it made the change: then it is reported as made.
TEST_F(ClockHelperFallback, AHelperWhoseStatusIsLostAfterItSaidItMadeTheChangeIsASuccess) {
  Use(StandIn("echo set; exit 0"));
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  const int err = platform::SetClock(timespec{1700000000, 0});
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(err, 0);
}

// What SetSystemTime reports for it: the privilege error when refused, as
// when the kernel refused it before there was a helper.
TEST_F(ClockHelperFallback, SetSystemTimeReportsTheHelpersRefusalAsThePrivilegeError) {
  const SYSTEMTIME time{2024, 6, 0, 1, 12, 0, 0, 250};
  Use(StandIn("exit 3"));
  EXPECT_FALSE(SetSystemTime(&time));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  Use(StandIn("exit 0"));
  const std::int64_t before = RealNs();
  EXPECT_TRUE(SetSystemTime(&time));
  const std::int64_t after = RealNs();
  const std::int64_t target = 1717243200'250000000;
  const std::optional<std::int64_t> offset = AskedOffset();
  ASSERT_TRUE(offset) << ReadText(args_);
  EXPECT_LE(*offset, target - before);
  EXPECT_GE(*offset, target - after);
}

TEST_F(ClockHelperFallback, AReplacedSetterStepperOrSlewerNeverRunsTheHelper) {
  Use(StandIn("exit 0"));
  platform::SetClockSetter([](const timespec&) { return EPERM; });
  platform::SetClockSlewer([](microseconds) { return EPERM; });
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 0}), EPERM);
  EXPECT_EQ(platform::StepClock(nanoseconds{1}), EPERM) << "the setter's answer, for a test's own clock";
  platform::SetClockStepper([](nanoseconds) { return EACCES; });
  EXPECT_EQ(platform::StepClock(nanoseconds{1}), EACCES);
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
// its group) is the privilege error, named on standard error. The tests run
// with CAP_SYS_TIME out of the bounding set, where no group would help: the
// message says so, and never sends anyone to join the group.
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
  EXPECT_NE(text.find("CAP_SYS_TIME is not in this process's bounding set"), std::string::npos) << text;
  EXPECT_EQ(text.find("adduser"), std::string::npos) << text;
}

struct AdviceCase {
  const char* label;
  int spawnError;
  bool timeInBoundingSet;
  const char* remedy;  // what follows the cause
};

class ClockHelperAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(ClockHelperAdvice, NamesTheCauseAndOnlyARemedyThatCanWork) {
  const AdviceCase& c = GetParam();
  EXPECT_EQ(platform::CannotRunClockHelper("/usr/lib/horalink/horalink-settime", c.spawnError, c.timeInBoundingSet),
            std::string("cannot run the clock helper /usr/lib/horalink/horalink-settime: ") +
                std::strerror(c.spawnError) + "; " + c.remedy);
}

constexpr const char* kJoin =
    "the clock can be set by root and by the members of group horalink-clock (adduser NAME "
    "horalink-clock, then log in again)";
constexpr const char* kNoGroupHelps =
    "CAP_SYS_TIME is not in this process's bounding set (a container or a service that keeps it "
    "out), so neither the helper nor any group can set the clock from here";

INSTANTIATE_TEST_SUITE_P(Causes, ClockHelperAdvice,
                         ::testing::Values(AdviceCase{"NotAMember", EACCES, true, kJoin},
                                           AdviceCase{"Missing", ENOENT, true, kJoin},
                                           AdviceCase{"NotAMemberInAContainer", EACCES, false, kNoGroupHelps},
                                           // The kernel refuses a helper whose file capability it cannot grant.
                                           AdviceCase{"MemberInAContainer", EPERM, false, kNoGroupHelps}),
                         [](const auto& c) { return std::string(c.param.label); });

// A member of the helper's group, with CAP_SYS_TIME out of the bounding set as
// in a container: the kernel will not run a helper that holds cap_sys_time+ep
// (an ELF here; a script's own capabilities count for nothing). In a child
// made user nobody with the group added by number, never in any table.
TEST_F(ClockHelperFallback, AMemberOfTheGroupWhereTheBoundingSetLacksTheRightIsNotToldToJoinIt) {
  constexpr gid_t kGroup = 4242;
  constexpr uid_t kNobody = 65534;
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to make the helper and become nobody";
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  const std::string helper = dir_.File("horalink-settime");
  std::filesystem::copy_file("/bin/true", helper);
  ASSERT_EQ(::chown(helper.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(helper.c_str(), 0750), 0);
  vfs_cap_data caps{};
  caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  caps.data[0].permitted = 1u << CAP_SYS_TIME;
  if (::setxattr(helper.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0) != 0) {
    GTEST_SKIP() << "no file capabilities here: " << std::strerror(errno);
  }
  const std::string said = dir_.File("said");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {kGroup};
    const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || ::dup2(out, 2) < 0 || ::setgroups(1, groups) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(100);
    }
    ::_exit(platform::RunClockHelper({helper, std::chrono::seconds{20}}, "step", "+1.000000000"));
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100) << "could not become a member of the group";
  EXPECT_EQ(WEXITSTATUS(status), EPERM);
  const std::string text = ReadText(said);
  EXPECT_NE(text.find("cannot run the clock helper " + helper + ": Operation not permitted; CAP_SYS_TIME is "
                      "not in this process's bounding set"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("adduser"), std::string::npos) << text;
}

// The real helper, started 50 ms late by a stand-in in front of it, still
// moves the clock by the offset asked: recorded in the helper, the step
// lands where the clock's own time plus the offset was, whenever it comes.
TEST_F(ClockHelperFallback, AStepThroughAHelperThatStartsLateStillLandsOnTime) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#else
  const char* binDir = std::getenv("HORALINK_BIN_DIR");
  if (binDir == nullptr) GTEST_SKIP() << "HORALINK_BIN_DIR is not set (ctest sets it)";
  const std::string calls = dir_.File("calls");
  Use(StandIn(std::string("/bin/sleep 0.05\nexec /usr/bin/env LD_PRELOAD=") + HORALINK_SETTIME_RECORDER +
              " HORALINK_SETTIME_LOG=" + calls + " HORALINK_SETTIME_SYSLOG=record ASAN_OPTIONS=verify_asan_link_order=0 " + binDir +
              "/horalink-settime \"$@\""));
  constexpr std::int64_t kOffsetNs = 2'345'678'901;
  const std::int64_t asked = RealNs();
  ASSERT_TRUE(StepSystemTime(kOffsetNs, nullptr)) << GetLastError();

  std::istringstream lines(ReadText(calls));
  std::string line, step;
  while (std::getline(lines, line))
    if (!line.starts_with("log ")) step += line;
  long long offset = 0, atSeconds = 0, atNanoseconds = 0;
  ASSERT_EQ(std::sscanf(step.c_str(), "setoffset 0 %lld at %lld %lld", &offset, &atSeconds, &atNanoseconds), 3)
      << ReadText(calls);
  const std::int64_t at = atSeconds * 1'000'000'000 + atNanoseconds;
  EXPECT_GE(at - asked, 50'000'000) << "the helper did start late";
  // Where the step leaves the clock, against where it should be at that moment.
  const std::int64_t landed = at + offset;
  const std::int64_t truth = at + kOffsetNs;
  EXPECT_LE(std::llabs(landed - truth), 1'000'000) << "landed " << (landed - truth) << " ns from the target";
#endif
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

// A helper stopped at the limit after it made the change (it says so on its
// standard output first): the change is reported as made, never as failed.
TEST_F(ClockHelperFallback, AChangeMadeByAHelperStoppedAtTheLimitIsReportedAsMade) {
  Use(StandIn("echo set; exec /bin/sleep 600"), std::chrono::milliseconds{2000});
  testing::internal::CaptureStderr();
  SetLastError(0);
  EXPECT_TRUE(StepSystemTime(250'000'000, nullptr));
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("made the change but did not finish within 2000 ms and was stopped"), std::string::npos)
      << text;
}

// The caller waits longer than the helper's own waits can add up to.
TEST(ClockHelperLimit, ExceedsTheHelpersWorstCase) {
  EXPECT_GT(platform::ClockHelper{}.limit, settime::kHelperWorstCase);
}

TEST(ClockHelperPath, IsBesideTheProgramInABuildTree) {
  // The test programs and horalink-settime share the build's bin/ folder.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(platform::DefaultClockHelperPath(),
            std::filesystem::path(self).parent_path() / "horalink-settime");
}

}  // namespace
