// horalink-settime as a real program: its exit statuses, with its clock calls
// and its system log recorded in order by a preloaded stand-in
// (HORALINK_SETTIME_RECORDER), and against the real kernel without
// CAP_SYS_TIME, which refuses it. Also what it does
// before anything else: the environment cleared, descriptors 0-2 made to exist.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "settime/clean_start.h"
#include "settime/request.h"
#include "temp_dir.h"

extern char** environ;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status = -1;
  std::string err;
};

class HelperProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binDir = std::getenv("HORALINK_BIN_DIR");
    if (binDir == nullptr) GTEST_SKIP() << "HORALINK_BIN_DIR is not set (ctest sets it)";
    program_ = std::string(binDir) + "/horalink-settime";
    ASSERT_EQ(access(program_.c_str(), X_OK), 0) << program_;
  }

  // Runs the helper with `args`, the environment `env` and standard error in a file.
  Outcome Run(std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), program_);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string errPath = dir_.File("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.err = ReadText(errPath);
    return outcome;
  }

  // The recorder preloaded, writing to log_; `more` adds its settings
  // (HORALINK_SETTIME_ERRNO, _SYSLOG, _KERNEL).
  std::vector<std::string> Recording(std::vector<std::string> more = {}) const {
#ifdef HORALINK_SETTIME_RECORDER
    // The sanitizers' runtime would insist on coming first (read before main).
    // The first of two entries of one name is the one read: `more` goes first.
    std::vector<std::string> env = more;
    env.insert(env.end(), {std::string("LD_PRELOAD=") + HORALINK_SETTIME_RECORDER,
                           "HORALINK_SETTIME_LOG=" + log_, "HORALINK_SETTIME_SYSLOG=record",
                           "ASAN_OPTIONS=verify_asan_link_order=0"});
    return env;
#else
    (void)more;
    return {};
#endif
  }

  // The recorded lines: the clock calls and the records sent to the log, in order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> ClockCalls() const {
    std::vector<std::string> calls;
    for (const std::string& line : Lines())
      if (!line.starts_with("log ")) calls.push_back(line);
    return calls;
  }

  TempDir dir_;
  std::string log_ = dir_.File("calls");
  std::string program_;
};

std::string Priority(int priority) { return "log " + std::to_string(LOG_AUTHPRIV | priority) + " user "; }

struct CallCase {
  const char* label;
  std::vector<std::string> args;
  std::string request;  // in the record made before the call
  std::string call;     // the start of what the recorder saw
  std::string done;     // in the record made after it
};

class HelperProgramCall : public HelperProgram, public ::testing::WithParamInterface<CallCase> {};

// The record of the request reaches the log before the clock is asked.
TEST_P(HelperProgramCall, RecordsTheRequestThenMakesTheOneCallAskedThenRecordsItAndExits0) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  const CallCase& c = GetParam();
  const Outcome outcome = Run(c.args, Recording());
  EXPECT_EQ(outcome.status, settime::kSet) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << ReadText(log_);
  EXPECT_TRUE(lines[0].starts_with(Priority(LOG_NOTICE))) << lines[0];
  EXPECT_NE(lines[0].find(c.request + ": the time before is 20"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(c.call)) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(Priority(LOG_NOTICE))) << lines[2];
  EXPECT_NE(lines[2].find(c.done), std::string::npos) << lines[2];
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HelperProgramCall,
    ::testing::Values(CallCase{"StepForward", {"step", "+3.250000000"}, "steps the clock by +3.250000000 s",
                               "setoffset 0 3250000000 at ", "stepped the clock by +3.250000000 s: before "},
                      CallCase{"StepBack", {"step", "-0.000000001"}, "steps the clock by -0.000000001 s",
                               "setoffset 0 -1 at ", "stepped the clock by -0.000000001 s: before "},
                      CallCase{"SlewBack", {"slew", "-250000"}, "slews the clock by -250000 us",
                               "adjtime 0 -250000", "slewed the clock by -250000 us (replacing"},
                      CallCase{"SlewForward", {"slew", "+500000"}, "slews the clock by +500000 us",
                               "adjtime 0 500000", "slewed the clock by +500000 us (replacing"},
                      // ppm times 65536 in the kernel's unit, on CLOCK_REALTIME (0).
                      CallCase{"FrequencyFaster", {"freq", "+20.000"}, "sets the clock's frequency to +20.000 ppm",
                               "frequency 0 1310720", "set the clock's frequency to +20.000 ppm: before "},
                      CallCase{"FrequencySlower", {"freq", "-3.125"}, "sets the clock's frequency to -3.125 ppm",
                               "frequency 0 -204800", "set the clock's frequency to -3.125 ppm: before "}),
    [](const auto& c) { return std::string(c.param.label); });

struct StatusCase {
  const char* label;
  std::vector<std::string> args;
  std::vector<std::string> recorder;  // the recorder's settings
  int status;
  std::string errStart;
};

class HelperProgramStatus : public HelperProgram, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HelperProgramStatus, ExitsWithItsStatusAndCauseAndSetsNothing) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  const StatusCase& c = GetParam();
  const Outcome outcome = Run(c.args, Recording(c.recorder));
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_TRUE(outcome.err.starts_with(c.errStart)) << outcome.err;
  EXPECT_EQ(ClockCalls(), std::vector<std::string>{}) << ReadText(log_);
}

const std::vector<std::string> kRefuse{"HORALINK_SETTIME_ERRNO=1"};
const std::vector<std::string> kNoLog{"HORALINK_SETTIME_SYSLOG=unreachable"};
constexpr const char* kUnrecorded =
    ": the system log did not take the record of the request (No such file or directory), and no "
    "change is made unrecorded\n";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, HelperProgramStatus,
    ::testing::Values(
        StatusCase{"NoArguments", {}, {}, settime::kBadRequest, "Usage: horalink-settime "},
        StatusCase{"ExtraArgument", {"slew", "+1", "now"}, {}, settime::kBadRequest, "Usage: "},
        StatusCase{"AbsoluteTime", {"step", "1700000000.000000000"}, {}, settime::kBadRequest, "Usage: "},
        StatusCase{"SlewTooLarge", {"slew", "+500001"}, {}, settime::kBadRequest, "Usage: "},
        StatusCase{"FrequencyTooLarge", {"freq", "-500.001"}, {}, settime::kBadRequest, "Usage: "},
        StatusCase{"FrequencyWithoutDecimals", {"freq", "+20"}, {}, settime::kBadRequest, "Usage: "},
        // A hundred years back from now: before 2000, whenever the test runs.
        StatusCase{"StepOutOf2000To2099", {"step", "-3155760000.000000000"}, {}, settime::kBadRequest,
                   "horalink-settime: the clock was not set: a step by -3155760000.000000000 s from 20"},
        StatusCase{"StepRefused", {"step", "+1.000000000"}, kRefuse, settime::kRefused,
                   "horalink-settime: the clock was not set: Operation not permitted\n"},
        StatusCase{"SlewRefused", {"slew", "-20"}, kRefuse, settime::kRefused,
                   "horalink-settime: the clock was not slewed: Operation not permitted\n"},
        StatusCase{"OtherError", {"step", "+1.000000000"}, {"HORALINK_SETTIME_ERRNO=22"}, settime::kSystemError,
                   "horalink-settime: the clock was not set: Invalid argument\n"},
        StatusCase{"StepWithNoLog", {"step", "+1.000000000"}, kNoLog, settime::kSystemError,
                   std::string("horalink-settime: the clock was not set") + kUnrecorded},
        StatusCase{"SlewWithNoLog", {"slew", "+20"}, kNoLog, settime::kSystemError,
                   std::string("horalink-settime: the clock was not slewed") + kUnrecorded},
        StatusCase{"FrequencyRefused", {"freq", "+20.000"}, kRefuse, settime::kRefused,
                   "horalink-settime: the clock's frequency was not set: Operation not permitted\n"},
        StatusCase{"FrequencyWithNoLog", {"freq", "+20.000"}, kNoLog, settime::kSystemError,
                   std::string("horalink-settime: the clock's frequency was not set") + kUnrecorded}),
    [](const auto& c) { return std::string(c.param.label); });

TEST_F(HelperProgram, RecordsAUsageErrorBelowTheChangesPriority) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  const Outcome outcome = Run({"step", "now"}, Recording());
  EXPECT_EQ(outcome.status, settime::kBadRequest);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u) << ReadText(log_);
  EXPECT_TRUE(lines[0].starts_with(Priority(LOG_INFO))) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" made no valid request (2 arguments: \"step\" \"now\"); nothing was changed"))
      << lines[0];
}

// The clock calls go to the kernel, which refuses them, since the tests never
// hold CAP_SYS_TIME; the request was recorded first all the same.
TEST_F(HelperProgram, TheKernelRefusesItWithoutTheCapabilityAfterTheRecord) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  for (const char* verb : {"step", "slew"}) {
    std::filesystem::remove(log_);
    const std::string value = std::string(verb) == "step" ? "+0.000000000" : "+0";
    const Outcome outcome = Run({verb, value}, Recording({"HORALINK_SETTIME_KERNEL=1"}));
    EXPECT_EQ(outcome.status, settime::kRefused) << verb << ": " << outcome.err;
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << ReadText(log_);
    EXPECT_TRUE(lines[0].starts_with(Priority(LOG_NOTICE))) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(Priority(LOG_WARNING))) << lines[1];
    EXPECT_NE(lines[1].find("(Operation not permitted)"), std::string::npos) << lines[1];
  }
}

// The record says what frequency the kernel held before: whoever reads the log
// can put it back.
TEST_F(HelperProgram, RecordsTheFrequencyItReplaced) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  const Outcome outcome = Run({"freq", "+20.000"}, Recording({"HORALINK_CLOCK_FREQUENCY=-98304"}));
  EXPECT_EQ(outcome.status, settime::kSet) << outcome.err;
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << ReadText(log_);
  EXPECT_EQ(lines[1], "frequency 0 1310720");
  EXPECT_NE(lines[2].find("set the clock's frequency to +20.000 ppm (it was -1.500 ppm): before "), std::string::npos)
      << lines[2];
}

// As above for the frequency, which the kernel refuses too; only where the
// capability is out of the bounding set, so that even a run by hand as root
// cannot reach the real frequency.
TEST_F(HelperProgram, TheKernelRefusesAFrequencyWithoutTheCapabilityAfterTheRecord) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  if (prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) != 0) {
    GTEST_SKIP() << "CAP_SYS_TIME is in the bounding set: run with it dropped (setpriv --bounding-set -sys_time)";
  }
  const Outcome outcome = Run({"freq", "+0.000"}, Recording({"HORALINK_SETTIME_KERNEL=1"}));
  EXPECT_EQ(outcome.status, settime::kRefused) << outcome.err;
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u) << ReadText(log_);
  EXPECT_TRUE(lines[0].starts_with(Priority(LOG_NOTICE))) << lines[0];
  EXPECT_NE(lines[1].find("could not set the clock's frequency to +0.000 ppm (Operation not permitted)"),
            std::string::npos)
      << lines[1];
}

// In a child: an environment of our own and descriptor 1 closed, then the clean start.
TEST(CleanStart, ClearsTheEnvironmentAndOpensTheStandardDescriptors) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TZ", "Europe/Paris", 1);
    setenv("LD_LIBRARY_PATH", "/tmp", 1);
    close(1);
    if (!settime::CleanStart()) _exit(10);
    if (environ != nullptr && environ[0] != nullptr) _exit(11);
    if (fcntl(1, F_GETFD) == -1) _exit(12);
    const int next = open("/dev/null", O_RDONLY);
    _exit(next > 2 ? 0 : 13);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: failed, 11: environment left, 12: descriptor 1 "
                                       "still closed, 13: a later open landed on 0-2";
}

}  // namespace
