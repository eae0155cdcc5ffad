// horalink-settime as a real program: its exit statuses, with its clock calls
// recorded by a preloaded stand-in (HORALINK_SETTIME_RECORDER), and against
// the real kernel without CAP_SYS_TIME, which refuses it. Also what it does
// before anything else: the environment cleared, descriptors 0-2 made to exist.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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

  std::vector<std::string> Recording(const char* refusal = nullptr) const {
#ifdef HORALINK_SETTIME_RECORDER
    // The sanitizers' runtime would insist on coming first (read before main).
    std::vector<std::string> env{std::string("LD_PRELOAD=") + HORALINK_SETTIME_RECORDER,
                                 "HORALINK_SETTIME_LOG=" + log_,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (refusal != nullptr) env.push_back(std::string("HORALINK_SETTIME_ERRNO=") + refusal);
    return env;
#else
    (void)refusal;
    return {};
#endif
  }

  TempDir dir_;
  std::string log_ = dir_.File("calls");
  std::string program_;
};

struct CallCase {
  const char* label;
  std::vector<std::string> args;
  std::string recorded;  // what the recorder saw
};

class HelperProgramCall : public HelperProgram, public ::testing::WithParamInterface<CallCase> {};

TEST_P(HelperProgramCall, MakesTheOneCallAskedAndExits0) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  const Outcome outcome = Run(GetParam().args, Recording());
  EXPECT_EQ(outcome.status, settime::kSet) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadText(log_), GetParam().recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HelperProgramCall,
    ::testing::Values(CallCase{"Step", {"step", "1700000000.123456789"}, "0 1700000000 123456789\n"},
                      CallCase{"SlewBack", {"slew", "-250000"}, "adjtime 0 -250000\n"},
                      CallCase{"SlewForward", {"slew", "+500000"}, "adjtime 0 500000\n"}),
    [](const auto& c) { return std::string(c.param.label); });

struct StatusCase {
  const char* label;
  std::vector<std::string> args;
  const char* refusal;  // errno the recorder refuses with
  int status;
  std::string errStart;
};

class HelperProgramStatus : public HelperProgram, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HelperProgramStatus, ExitsWithItsStatusAndCauseAndSetsNothing) {
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#endif
  const StatusCase& c = GetParam();
  const Outcome outcome = Run(c.args, Recording(c.refusal));
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_TRUE(outcome.err.starts_with(c.errStart)) << outcome.err;
  EXPECT_EQ(ReadText(log_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, HelperProgramStatus,
    ::testing::Values(
        StatusCase{"NoArguments", {}, nullptr, settime::kBadRequest, "Usage: horalink-settime "},
        StatusCase{"ExtraArgument", {"slew", "+1", "now"}, nullptr, settime::kBadRequest, "Usage: "},
        StatusCase{"TooEarly", {"step", "946684799.000000000"}, nullptr, settime::kBadRequest, "Usage: "},
        StatusCase{"SlewTooLarge", {"slew", "+500001"}, nullptr, settime::kBadRequest, "Usage: "},
        StatusCase{"StepRefused", {"step", "1700000000.000000000"}, "1", settime::kRefused,
                   "horalink-settime: the clock was not set: Operation not permitted\n"},
        StatusCase{"SlewRefused", {"slew", "-20"}, "1", settime::kRefused,
                   "horalink-settime: the clock was not slewed: Operation not permitted\n"},
        StatusCase{"OtherError", {"step", "1700000000.000000000"}, "22", settime::kSystemError,
                   "horalink-settime: the clock was not set: Invalid argument\n"}),
    [](const auto& c) { return std::string(c.param.label); });

// No recorder: the kernel itself refuses, since the tests never hold CAP_SYS_TIME.
TEST_F(HelperProgram, TheKernelRefusesItWithoutTheCapability) {
  for (const char* verb : {"step", "slew"}) {
    const std::string value = std::string(verb) == "step" ? "1700000000.000000000" : "+0";
    const Outcome outcome = Run({verb, value}, {});
    EXPECT_EQ(outcome.status, settime::kRefused) << verb << ": " << outcome.err;
  }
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
