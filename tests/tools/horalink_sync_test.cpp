// horalink-sync as a real program against the simulated clock. Its clock
// calls are replaced by a preloaded recorder; the test command also
// drops CAP_SYS_TIME, so a call that slipped past the recorder would fail.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clocklink/fixtures.h"
#include "feed/sock_record.h"
#include "history/record.h"
#include "history/store.h"
#include "sim/pty_pair.h"
#include "scoped.h"
#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"
#include "status_line.h"

extern char** environ;

namespace {

constexpr const char* kUsageLine = "Usage: horalink-sync [--precise | --query] [--profile FILE] [--] PORT\n";
constexpr int kRunLimitMs = 30'000;
constexpr const char* kNoPreciseReadingOfAStuckSecond =
    "horalink-sync: no precise reading, the offset is to the whole second: "
    "The clock's change of second was not caught.\n";

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

sim::ClockConfig Reply(const char* text) {
  sim::ClockConfig config;
  config.fixedReply = text;
  return config;
}

class HoralinkSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binDir = std::getenv("HORALINK_BIN_DIR");
    if (binDir == nullptr) {
      GTEST_SKIP() << "HORALINK_BIN_DIR is not set (ctest sets it): no horalink-sync to run";
    }
    program_ = std::string(binDir) + "/horalink-sync";
    ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
    std::filesystem::create_directories(cwd_);
    std::filesystem::create_directories(config_);
    WriteProfile(profile_, "");
  }

  static void WriteProfile(const std::string& path, const std::string& more) {
    std::ofstream(path) << "[Communication]\nCharDelay=100\n" << more;
  }

  bool StartClock(const sim::ClockConfig& config) {
    clock_ = fixtures::StartClock(config);
    return clock_ != nullptr;
  }

  // Runs the program in cwd_ with the recorder preloaded; kills it only if it
  // has not ended within the limit.
  // `during`, when given, is called with the program's process id while it runs.
  Outcome Run(const std::vector<std::string>& args, const std::function<void(pid_t)>& during = {}) {
    std::vector<std::string> env;
    std::string asan = "verify_asan_link_order=0";
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("ASAN_OPTIONS=")) {
        asan = entry.substr(13) + ":" + asan;
      } else if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("HORALINK_SETTIME_") &&
                 !entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_STATE_HOME=") &&
                 !entry.starts_with("STATE_DIRECTORY=")) {
        env.push_back(entry);
      }
    }
    env.push_back(std::string("LD_PRELOAD=") + HORALINK_SETTIME_RECORDER);
    env.push_back("HORALINK_SETTIME_LOG=" + log_);
    env.push_back("XDG_CONFIG_HOME=" + config_);
    env.push_back("XDG_STATE_HOME=" + state_);
    env.push_back("ASAN_OPTIONS=" + asan);
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    // As the sync unit runs it: holding CAP_SYS_TIME, so that it sets the
    // clock itself (the recorder stands in for the kernel), unless a test says otherwise.
    if (std::none_of(extraEnv_.begin(), extraEnv_.end(),
                     [](const std::string& e) { return e.starts_with("HORALINK_SETTIME_CAP="); })) {
      env.push_back("HORALINK_SETTIME_CAP=1");
    }

    std::vector<std::string> argStrings{program_};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = dir_.File("stdout"), errPath = dir_.File("stderr");
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Outcome outcome;
    if (outFd < 0 || errFd < 0) {
      ADD_FAILURE() << "cannot create the output files";
      return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(cwd_.c_str()) != 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
        _exit(126);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(outFd);
    close(errFd);
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return outcome;
    }
    if (during) during(pid);
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
      pollfd pfd{pidFd, POLLIN, 0};
      if (poll(&pfd, 1, kRunLimitMs) == 0) {
        ADD_FAILURE() << "horalink-sync did not end; killed";
        kill(pid, SIGKILL);
      }
      close(pidFd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = fixtures::ReadText(outPath);
    outcome.err = fixtures::ReadText(errPath);
    return outcome;
  }

  std::string Recorded() const { return fixtures::ReadText(log_); }

  // Every name in a folder, "name" for a file and "name/" for a folder, sorted.
  static std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  const std::string cwd_ = dir_.File("cwd");
  const std::string config_ = dir_.File("config");
  const std::string profile_ = dir_.File("test.ini");
  const std::string log_ = dir_.File("settime.log");
  const std::string state_ = dir_.File("state");  // the run history's folder
  const std::string history_ = state_ + "/horalink/history.sqlite";
  std::string program_;
  std::unique_ptr<sim::SimClock> clock_;
  std::vector<std::string> extraEnv_;  // more environment for the program
};

// The recorded call: CLOCK_REALTIME at 12:34:57.000 UTC, on the date nearest
// the computer's own (within half a day of it).
void ExpectSetAt123457(const std::string& recorded) {
  std::istringstream line(recorded);
  int clockId = -1;
  long long seconds = 0;
  long nanoseconds = -1;
  ASSERT_TRUE(line >> clockId >> seconds >> nanoseconds) << recorded;
  EXPECT_EQ(clockId, CLOCK_REALTIME);
  EXPECT_EQ(seconds % 86400, 12 * 3600 + 34 * 60 + 57);
  EXPECT_EQ(nanoseconds, 0);
  EXPECT_LE(std::llabs(seconds - static_cast<long long>(std::time(nullptr))), 43200 + 600);
  std::string more;
  EXPECT_FALSE(line >> more) << "set more than once: " << recorded;
}

// Milliseconds from "[sign]S.FFF" (up to three decimals); nullopt for anything else.
std::optional<long long> Milliseconds(std::string_view text, bool signedNumber) {
  long long sign = 1;
  if (signedNumber) {
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::size_t decimals = point == std::string_view::npos ? 0 : text.size() - point - 1;
  if (point == 0 || point == std::string_view::npos || decimals == 0 || decimals > 3) return std::nullopt;
  long long ms = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == point) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    ms = ms * 10 + (text[i] - '0');
  }
  for (std::size_t i = decimals; i < 3; ++i) ms *= 10;
  return sign * ms;
}

struct OffsetLine {
  long long offsetMs;
  long long boundMs;
};

// "Offset +1.508 s \u00b1 0.012 s\n": the offset to the millisecond and its bound.
std::optional<OffsetLine> ParseOffsetLine(const std::string& line) {
  const std::string head = "Offset ", middle = " s \u00b1 ", tail = " s\n";
  const std::size_t split = line.find(middle);
  if (!line.starts_with(head) || !line.ends_with(tail) || split == std::string::npos) return std::nullopt;
  const std::string_view offset = std::string_view(line).substr(head.size(), split - head.size());
  const std::string_view bound =
      std::string_view(line).substr(split + middle.size(), line.size() - split - middle.size() - tail.size());
  const auto offsetMs = Milliseconds(offset, true);
  const auto boundMs = Milliseconds(bound, false);
  if (!offsetMs || !boundMs || offset.size() - offset.find('.') != 4) return std::nullopt;
  return OffsetLine{*offsetMs, *boundMs};
}

// Seconds from "Clock time HH:MM:SS.mmm UTC\n" into the day, to the millisecond.
std::optional<long long> ParseClockLineMs(const std::string& line) {
  int h = 0, m = 0, sec = 0, ms = 0, used = 0;
  if (std::sscanf(line.c_str(), "Clock time %2d:%2d:%2d.%3d UTC\n%n", &h, &m, &sec, &ms, &used) != 4 ||
      static_cast<std::size_t>(used) != line.size() || line.size() != 28 || h > 23 || m > 59 || sec > 59) {
    return std::nullopt;
  }
  return ((h * 60LL + m) * 60 + sec) * 1000 + ms;
}

TEST_F(HoralinkSyncTest, SetsTheClockAndPrintsTheTimeSet) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  const Outcome outcome = Run({"--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Last UTC Time Set 12:34:57\n");
  EXPECT_EQ(outcome.err, "");
  ExpectSetAt123457(Recorded());
}

// The precise reading: the clock's time to the millisecond, and the offset
// with a bound that holds the simulated clock's true offset.
TEST_F(HoralinkSyncTest, QueryPrintsTheClockTimeAndOffsetWithItsBoundWithoutSetting) {
  constexpr long long kOffsetMs = 1500;
  ASSERT_TRUE(StartClock(fixtures::TypicalClock(kOffsetMs)));
  Outcome outcome = Run({"--query", "--profile", profile_, clock_->DevicePath()});
  // A burst may give no reading rather than a doubtful one (rarely on a quiet
  // machine, more often on a loaded one); two in a row would be a fault.
  if (outcome.err.find("change of second was not caught") != std::string::npos) {
    outcome = Run({"--query", "--profile", profile_, clock_->DevicePath()});
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::size_t split = outcome.out.find('\n') + 1;
  const auto clockMs = ParseClockLineMs(outcome.out.substr(0, split));
  const auto offset = ParseOffsetLine(outcome.out.substr(split));
  ASSERT_TRUE(clockMs && offset) << outcome.out;
  // The clock may read its time up to a millisecond early.
  EXPECT_LE(std::llabs(offset->offsetMs - kOffsetMs), offset->boundMs + 1) << outcome.out;
  EXPECT_LE(offset->boundMs, 31) << outcome.out;
  // The clock's time is of the last few seconds, as the simulated clock keeps it.
  const long long expectedMs = (now.tv_sec % 86'400) * 1000 + now.tv_nsec / 1'000'000 + kOffsetMs;
  const long long behindMs = ((expectedMs - *clockMs) % 86'400'000 + 86'400'000) % 86'400'000;
  EXPECT_LT(behindMs, 5000) << outcome.out;
  EXPECT_EQ(Recorded(), "");
}

// A clock stuck on one second gives no precise reading: the reason goes to
// standard error, and the whole-second figure, with the interval its delays allow, out.
TEST_F(HoralinkSyncTest, QueryWithoutAPreciseReadingGivesTheWholeSecondFigure) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  const Outcome outcome = Run({"--query", "--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, kNoPreciseReadingOfAStuckSecond);
  const std::string first = "Clock time 12:34:57 UTC\n";
  ASSERT_TRUE(outcome.out.starts_with(first)) << outcome.out;
  const auto offset = ParseOffsetLine(outcome.out.substr(first.size()));
  ASSERT_TRUE(offset) << outcome.out;
  // The reply was taken at least the 500 ms wait, and at most that and
  // CharDelay (100 ms) and the run's own time, before it was read: the
  // interval spans a second and more than those 100 ms.
  EXPECT_GE(offset->boundMs, 550) << outcome.out;
  EXPECT_LT(offset->boundMs, 1500) << outcome.out;
  EXPECT_EQ(Recorded(), "");
}

// Without --profile: horalink.INI in the profile folder, here naming COM3.
TEST_F(HoralinkSyncTest, ReadsTheDesktopProgramsProfile) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  WriteProfile(config_ + "/horalink.INI", "[Ports]\nCOM3=" + clock_->DevicePath() + "\n");
  const Outcome outcome = Run({"COM3"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  ExpectSetAt123457(Recorded());
}

// A bare file name given on the command line is one in the current directory.
TEST_F(HoralinkSyncTest, ProfileGivenByNameIsInTheCurrentDirectory) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  WriteProfile(cwd_ + "/mine.ini", "[Ports]\nCOM2=" + clock_->DevicePath() + "\n");
  const Outcome outcome = Run({"--profile=mine.ini", "COM2"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  ExpectSetAt123457(Recorded());
}

// The status on standard output, the step and the system's text on standard
// error; the port's report still goes to the log in the current directory.
TEST_F(HoralinkSyncTest, MissingPortFailsWithItsCauseOnStandardError) {
  const Outcome outcome = Run({"--profile", profile_, dir_.File("no-such-port")});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "Couldn't open comm port!\n");
  EXPECT_EQ(outcome.err, "horalink-sync: CreateFile: " + dir_.File("no-such-port") + ": No such file or directory\n");
  EXPECT_TRUE(std::filesystem::exists(cwd_ + "/commport_err.txt"));
  EXPECT_EQ(Recorded(), "");
}

// A port that another program holds is told apart from one the user may not
// open ("Permission denied": not in the dialout group).
TEST_F(HoralinkSyncTest, APortHeldElsewhereSaysSo) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  const int holder = open(clock_->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome outcome = Run({"--profile", profile_, clock_->DevicePath()});
  close(holder);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "Couldn't open comm port!\n");
  EXPECT_EQ(outcome.err, "horalink-sync: CreateFile: " + clock_->DevicePath() + ": In use by another program\n");
}

struct CauseCase {
  const char* label;
  const char* reply;
  const char* refusedWith;  // errno for the recorder to refuse the clock with; null: accepted
  const char* status;
  const char* cause;
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.label; }

class HoralinkSyncCauseTest : public HoralinkSyncTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(HoralinkSyncCauseTest, SettingTheClockFailsWithItsCause) {
  const CauseCase& c = GetParam();
  ASSERT_TRUE(StartClock(Reply(c.reply)));
  if (c.refusedWith != nullptr) {
    extraEnv_.push_back(std::string("HORALINK_SETTIME_ERRNO=") + c.refusedWith);
    extraEnv_.push_back("HORALINK_SETTIME_CAP=0");  // a user's run: the helper is asked
  }
  const Outcome outcome = Run({"--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, c.status);
  EXPECT_EQ(outcome.err, c.cause);
  EXPECT_EQ(Recorded(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, HoralinkSyncCauseTest,
    ::testing::Values(
        CauseCase{"TimeOutOfRange", "5:24:00:00\r\n", nullptr, "SetSystemTime() failed.\n",
                  "horalink-sync: SetSystemTime: The parameter is incorrect.\n"},
        // A program without the capability asks the helper (horalink-settime
        // beside it), which the kernel refuses here too.
        CauseCase{"NoCapability", "5:12:34:56\r\n", "1", "SetSystemTime() failed.\n",
                  "horalink-settime: the clock was not set: Operation not permitted\n"
                  "horalink-sync: SetSystemTime: A required privilege is not held (setting the "
                  "clock needs CAP_SYS_TIME).\n"}),
    fixtures::ByLabel());

// The profile names another port to open at start-up and asks for boxes: the
// desktop program would open it, but the tool opens only its own port, and it
// neither writes the profile nor creates anything beside it.
TEST_F(HoralinkSyncTest, OpensOnlyItsPortAndLeavesTheProfileAlone) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  const std::string folder = dir_.File("own");
  std::filesystem::create_directory(folder);
  const std::string profile = folder + "/horalink.INI";
  WriteProfile(profile,
               "CommPort=" + dir_.File("stored-port") + "\n[Intelligence]\nAutoOpen=1\n[Debug]\nVerbose=1\n");
  const std::string before = fixtures::ReadText(profile);

  for (const bool query : {false, true}) {
    std::vector<std::string> args{"--profile", profile, clock_->DevicePath()};
    if (query) args.insert(args.begin(), "--query");
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    // A clock stuck on one second: a query says why it has no precise reading.
    EXPECT_EQ(outcome.err, query ? kNoPreciseReadingOfAStuckSecond : "");
  }
  EXPECT_EQ(fixtures::ReadText(profile), before);
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"horalink.INI"});
  EXPECT_TRUE(Listing(cwd_).empty()) << "no error log of another port";
}

// --scan against the simulated clock, a silent port and one another program
// holds, with no serial device present (the preloaded library hides this
// machine's): a line for each port given, the clock found, nothing set, nothing written.
TEST_F(HoralinkSyncTest, ScanSaysWhatAnswersOnEachPortAndSetsNothing) {
  ASSERT_TRUE(StartClock({}));
  sim::PtyPair silent;
  sim::PtyPair held;
  std::string error;
  ASSERT_TRUE(sim::OpenPtyPair(silent, &error)) << error;
  ASSERT_TRUE(sim::OpenPtyPair(held, &error)) << error;
  const int holder = open(held.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string before = fixtures::ReadText(profile_);

  const Outcome found = Run({"--scan", "--profile", profile_, "--", clock_->DevicePath(), silent.path, held.path});
  close(holder);
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, clock_->DevicePath() + ": Veltrane-family clock\n" + silent.path +
                           ": no clock (silent)\n" + held.path +
                           ": busy: held by another program, or not yours to open (In use by another program)\n");
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(clock_->Received(), "b0TU");

  const Outcome none = Run({"--scan", "--profile", profile_, silent.path});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, silent.path + ": no clock (silent)\n");

  EXPECT_EQ(Recorded(), "");
  EXPECT_EQ(fixtures::ReadText(profile_), before);
  EXPECT_TRUE(Listing(cwd_).empty());
}

// With no profile at all, a run and a query create nothing in the
// configuration folder.
TEST_F(HoralinkSyncTest, WithoutAProfileNothingIsCreated) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  for (const bool query : {false, true}) {
    const Outcome outcome =
        query ? Run({"--query", clock_->DevicePath()}) : Run({clock_->DevicePath()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  }
  EXPECT_TRUE(Listing(config_).empty());
  EXPECT_TRUE(Listing(cwd_).empty());
}

TEST_F(HoralinkSyncTest, QueryOfAClockThatDoesNotAnswerFails) {
  sim::ClockConfig silent;
  silent.noReply = true;
  ASSERT_TRUE(StartClock(silent));
  const Outcome outcome = Run({"--query", "--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "Failed to parse clock time.\n");
  EXPECT_EQ(outcome.err,
            "horalink-sync: no precise reading, the offset is to the whole second: No time line from the clock.\n")
      << "the system gave no cause";
  EXPECT_EQ(Recorded(), "");
}

class HoralinkSyncUsageTest : public HoralinkSyncTest,
                              public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HoralinkSyncUsageTest, BadUsageExitsWith2AndTheUsageOnStderr) {
  const Outcome outcome = Run(GetParam());
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find(kUsageLine), std::string::npos) << outcome.err;
  EXPECT_EQ(Recorded(), "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, HoralinkSyncUsageTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--bogus", "COM1"},
                                           std::vector<std::string>{"COM1", "COM2"},
                                           std::vector<std::string>{"COM1", "--profile"},
                                           std::vector<std::string>{"--profile=", "COM1"},
                                           std::vector<std::string>{"--profile", "", "COM1"},
                                           std::vector<std::string>{"--query"},
                                           // The precise setting sets the clock: never with a
                                           // query or a feed.
                                           std::vector<std::string>{"--precise", "--query", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:0", "--precise", "COM1"},
                                           // The feed: a sink that cannot be, an
                                           // interval out of range or alone, a query.
                                           std::vector<std::string>{"--feed", "COM1"},
                                           std::vector<std::string>{"--feed", "tcp:x", "COM1"},
                                           std::vector<std::string>{"--feed=sock:", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:-1", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:256", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:0", "--every", "0", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:0", "--every=86401", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:0", "--every", "1.5", "COM1"},
                                           std::vector<std::string>{"--feed", "shm:0", "COM1", "--every"},
                                           std::vector<std::string>{"--every", "5", "COM1"},
                                           std::vector<std::string>{"--query", "--feed", "shm:0", "COM1"},
                                           // The history: no port, no other mode, a span it knows.
                                           std::vector<std::string>{"--history", "COM1"},
                                           std::vector<std::string>{"--history", "--query"},
                                           std::vector<std::string>{"--history", "--since", "3y"},
                                           std::vector<std::string>{"--history", "--since"},
                                           std::vector<std::string>{"--csv", "COM1"},
                                           std::vector<std::string>{"--since", "1h", "COM1"},
                                           std::vector<std::string>{"--history", "--scan"},
                                           // The scan sets nothing and feeds nothing.
                                           std::vector<std::string>{"--scan", "--query"},
                                           std::vector<std::string>{"--precise", "--scan", "COM1"},
                                           std::vector<std::string>{"--scan", "--feed", "shm:0"},
                                           // The calibration sets nothing, feeds nothing, takes one port.
                                           std::vector<std::string>{"--calibrate"},
                                           std::vector<std::string>{"--calibrate", "--query", "COM1"},
                                           std::vector<std::string>{"--calibrate", "--precise", "COM1"},
                                           std::vector<std::string>{"--calibrate", "--feed", "shm:0", "COM1"},
                                           std::vector<std::string>{"--calibrate", "--scan", "COM1"},
                                           std::vector<std::string>{"--calibrate", "--history"},
                                           std::vector<std::string>{"--calibrate", "COM1", "COM2"}));

TEST_F(HoralinkSyncTest, AProfileOptionWithoutAFileSaysAFileIsNeeded) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"COM1", "--profile"}, std::vector<std::string>{"--profile=", "COM1"}}) {
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.err.starts_with("horalink-sync: --profile needs a FILE\n")) << outcome.err;
  }
}

// The clock 1.5 s ahead, answering as promptly as a real one.
sim::ClockConfig AheadOneAndAHalfSeconds() {
  sim::ClockConfig config;
  config.offset = std::chrono::milliseconds(1500);
  config.echoDelay = std::chrono::milliseconds(1);
  config.replyDelay = std::chrono::milliseconds(5);
  config.jitter = std::chrono::milliseconds(2);
  return config;
}

TEST_F(HoralinkSyncTest, FeedSendsOneReadingToTheSocketAndSetsNothing) {
  ASSERT_TRUE(StartClock(AheadOneAndAHalfSeconds()));
  const std::string path = dir_.File("feed.sock");
  const int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const Outcome outcome = Run({"--feed", "sock:" + path, "--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("Clock time ")) << outcome.out;
  EXPECT_NE(outcome.out.find(", sent to "), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(Recorded(), "") << "the clock was set";

  // Room for one byte more than a record, so that a longer datagram shows.
  unsigned char datagram[sizeof(SockRecord) + 1];
  const ssize_t size = recv(receiver, datagram, sizeof datagram, 0);
  close(receiver);
  SockRecord sample{};
  ASSERT_EQ(size, static_cast<ssize_t>(sizeof sample));
  std::memcpy(&sample, datagram, sizeof sample);
  EXPECT_EQ(sample.magic, 0x534f434b);
  EXPECT_EQ(sample.pulse, 0);
  EXPECT_EQ(sample.leap, 0);
  EXPECT_NEAR(sample.offset, 1.5, 0.05);
  EXPECT_LE(std::llabs(static_cast<long long>(sample.tv.tv_sec) - static_cast<long long>(std::time(nullptr))), 60);
}

struct FeedFailureCase {
  std::string label;
  sim::ClockConfig clock;
  std::string sink;  // relative to the test's folder for sock:
  std::string err;   // what standard error starts with
};

void PrintTo(const FeedFailureCase& c, std::ostream* out) { *out << c.label; }

class HoralinkSyncFeedFailureTest : public HoralinkSyncTest,
                                    public ::testing::WithParamInterface<FeedFailureCase> {};

// Without a reading, or without a daemon to take it: status 1, the cause on
// standard error, nothing on standard output, nothing set.
TEST_P(HoralinkSyncFeedFailureTest, ReportsWhyNothingWasSent) {
  const FeedFailureCase& c = GetParam();
  ASSERT_TRUE(StartClock(c.clock));
  const std::string sink = c.sink.starts_with("sock:") ? "sock:" + dir_.File(c.sink.substr(5)) : c.sink;
  const Outcome outcome = Run({"--feed", sink, "--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
  EXPECT_EQ(Recorded(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, HoralinkSyncFeedFailureTest,
    ::testing::Values(FeedFailureCase{"NobodyListening", AheadOneAndAHalfSeconds(), "sock:absent.sock",
                                      "horalink-sync: sendto "},
                      FeedFailureCase{"NoTimeLine", Reply(""), "sock:absent.sock",
                                      "horalink-sync: no reading: No time line from the clock.\n"}),
    fixtures::ByLabel{});

TEST_F(HoralinkSyncTest, HelpAndVersion) {
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with(kUsageLine)) << help.out;
  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "horalink-sync 1.0.0.3\n");
}

// ---- --precise ----

constexpr const char* kDeclined = "The clock's change of second was not caught.\n";

struct PreciseCase {
  std::string label;
  int offsetMs;
  bool slewed;
};

void PrintTo(const PreciseCase& c, std::ostream* out) { *out << c.label; }

class HoralinkSyncPreciseTest : public HoralinkSyncTest, public ::testing::WithParamInterface<PreciseCase> {};

// Slewed by about the offset below 128 ms, stepped above: the amount printed
// is the reading's offset, to the millisecond, and a step is that offset,
// handed to clock_adjtime.
TEST_P(HoralinkSyncPreciseTest, SlewsOrStepsToTheSimulatedClock) {
  const PreciseCase& c = GetParam();
  ASSERT_TRUE(StartClock(fixtures::TypicalClock(c.offsetMs)));
  Outcome outcome = Run({"--precise", "--profile", profile_, clock_->DevicePath()});
  if (outcome.out == kDeclined) {
    // A burst may give no reading rather than a doubtful one (rarely on a
    // quiet machine, more often on a loaded one); two in a row would be a fault.
    outcome = Run({"--precise", "--profile", profile_, clock_->DevicePath()});
  }
  ASSERT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");

  ASSERT_TRUE(outcome.out.ends_with("\n")) << outcome.out;
  const std::optional<StatusLine> line =
      ParseStatusLine(std::string_view(outcome.out).substr(0, outcome.out.size() - 1), true);
  ASSERT_TRUE(line) << outcome.out;
  EXPECT_EQ(line->done, c.slewed ? "slewed" : "stepped");
  EXPECT_NEAR(static_cast<double>(line->amountMs), c.offsetMs, 20.0) << outcome.out;

  std::istringstream log(Recorded());
  std::string call;
  ASSERT_TRUE(log >> call) << "nothing recorded";
  if (c.slewed) {
    long long seconds = 0;
    long microseconds = 0;
    ASSERT_EQ(call, "adjtime");
    ASSERT_TRUE(log >> seconds >> microseconds);
    EXPECT_NEAR(static_cast<double>(seconds) * 1e6 + static_cast<double>(microseconds), c.offsetMs * 1000.0, 20'000.0);
  } else {
    // A step is the offset itself, applied by the kernel to the clock's time
    // when the call is made; the recorder gives that moment too.
    int clock = -1;
    long long offsetNs = 0, atSeconds = 0, atNanoseconds = 0;
    std::string at;
    ASSERT_EQ(call, "setoffset");
    ASSERT_TRUE(log >> clock >> offsetNs >> at >> atSeconds >> atNanoseconds);
    EXPECT_EQ(clock, CLOCK_REALTIME);
    const long long magnitudeMs = (std::llabs(offsetNs) + 500'000) / 1'000'000;
    EXPECT_EQ(line->amountMs, offsetNs < 0 ? -magnitudeMs : magnitudeMs) << "the amount printed is the one asked";
    // The time printed is the clock's when the step was asked, moved by the
    // offset: at most a little before where the step left it.
    const long long landedNs = atSeconds * 1'000'000'000 + atNanoseconds + offsetNs;
    const timespec landed{static_cast<time_t>(landedNs / 1'000'000'000), static_cast<long>(landedNs % 1'000'000'000)};
    const std::optional<long long> lateMs = MsAfterShown(line->time, landed);
    ASSERT_TRUE(lateMs) << line->time;
    EXPECT_GE(*lateMs, 0) << line->time;
    EXPECT_LE(*lateMs, 50) << line->time;
  }
  std::string more;
  EXPECT_FALSE(log >> more) << "more than one call: " << Recorded();
}

INSTANTIATE_TEST_SUITE_P(Offsets, HoralinkSyncPreciseTest,
                         ::testing::Values(PreciseCase{"Behind60MsSlewed", 60, true},
                                           PreciseCase{"Behind3SStepped", 3000, false},
                                           PreciseCase{"AheadAQuarterStepped", -250, false}),
                         fixtures::ByLabel{});

struct NoReadingCase {
  std::string label;
  sim::ClockConfig clock;
  std::string cause;
};

void PrintTo(const NoReadingCase& c, std::ostream* out) { *out << c.label; }

sim::ClockConfig With(void (*change)(sim::ClockConfig&)) {
  sim::ClockConfig config = fixtures::TypicalClock(0);
  change(config);
  return config;
}

class HoralinkSyncNoReadingTest : public HoralinkSyncTest, public ::testing::WithParamInterface<NoReadingCase> {};

TEST_P(HoralinkSyncNoReadingTest, SetsNothingExits1AndPrintsTheCause) {
  ASSERT_TRUE(StartClock(GetParam().clock));
  const Outcome outcome = Run({"--precise", "--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, GetParam().cause);
  EXPECT_EQ(Recorded(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, HoralinkSyncNoReadingTest,
    ::testing::Values(
        NoReadingCase{"NoEcho", With([](sim::ClockConfig& c) { c.echo = sim::EchoMode::None; }),
                      "No time line from the clock.\n"},
        NoReadingCase{"NoTimeLine", With([](sim::ClockConfig& c) { c.noReply = true; }),
                      "No time line from the clock.\n"},
        NoReadingCase{"Garbage", With([](sim::ClockConfig& c) { c.garbage = true; }),
                      "No time line from the clock.\n"},
        NoReadingCase{"StuckSecond", With([](sim::ClockConfig& c) { c.fixedReply = "5:12:34:56\r\n"; }),
                      "The clock's change of second was not caught.\n"}),
    fixtures::ByLabel{});

// The kernel's status as the recorder reports it: only a clock a service
// keeps synchronised draws the word, with its remedy; the run goes on.
TEST_F(HoralinkSyncTest, AnotherTimeServiceIsNamedOnStandardError) {
  const struct {
    const char* status;  // adjtimex's status word; null: the kernel will not say
    bool named;
  } cases[] = {{"1", true} /* STA_PLL */, {"0", true}, {"64", false} /* STA_UNSYNC */, {nullptr, false}};
  // No system bus, so no timedated: the kernel's flag decides.
  const ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  for (const auto& c : cases) {
    extraEnv_.clear();
    if (c.status) extraEnv_.push_back(std::string("HORALINK_CLOCK_STATUS=") + c.status);
    std::filesystem::remove(log_);
    const Outcome outcome = Run({"--profile", profile_, clock_->DevicePath()});
    const std::string label = c.status ? c.status : "(none)";
    EXPECT_EQ(outcome.exitCode, 0) << label;
    EXPECT_EQ(outcome.out, "Last UTC Time Set 12:34:57\n") << label;
    EXPECT_EQ(outcome.err, c.named ? "horalink-sync: another time service (systemd-timesyncd, chronyd or ntpd) keeps "
                                     "this computer's clock, and the two would undo each other's settings: turn "
                                     "that service off, or keep it and feed it the GPS clock's readings with "
                                     "horalink-sync --feed instead\n"
                                   : "")
        << label;
    ExpectSetAt123457(Recorded());
  }
}

// An NMEA receiver on the port: found by listening, read from its bursts,
// never sent a byte.
class HoralinkSyncReceiverTest : public HoralinkSyncTest {
 protected:
  bool StartReceiver(sim::ReceiverConfig config) {
    WriteProfile(profile_, "[Clock]\nNmeaDelay=70\n");
    receiver_ = std::make_unique<sim::SimReceiver>(config);
    return receiver_->Start();
  }
  std::unique_ptr<sim::SimReceiver> receiver_;
};

TEST_F(HoralinkSyncReceiverTest, QueryPrintsTheReceiversTimeAndOffset) {
  sim::ReceiverConfig config;
  config.offset = std::chrono::milliseconds(800);
  ASSERT_TRUE(StartReceiver(config));
  const Outcome outcome = Run({"--query", "--profile", profile_, receiver_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  ASSERT_TRUE(outcome.out.starts_with("Clock time ")) << outcome.out;
  const std::size_t offset = outcome.out.find("Offset ");
  ASSERT_NE(offset, std::string::npos) << outcome.out;
  const auto line = ParseOffsetLine(outcome.out.substr(offset));
  ASSERT_TRUE(line.has_value()) << outcome.out;
  EXPECT_NEAR(static_cast<double>(line->offsetMs), 800.0, 50.0) << outcome.out;
  EXPECT_EQ(Recorded(), "");
  EXPECT_EQ(receiver_->Received(), "");
  // Its record names the kind of clock found.
  EXPECT_NE(Run({"--history", "--csv"}).out.find(",query," + receiver_->DevicePath() + ",nmea,read,"),
            std::string::npos);
}

// Without [Clock] NmeaDelay the delay is taken as 0: the bound printed holds
// the receiver's true offset though its 70 ms delay is not taken off, and a
// note on standard error says that calibrating would narrow it.
TEST_F(HoralinkSyncReceiverTest, QueryWithoutTheDelayWidensTheBoundAndSaysCalibratingHelps) {
  sim::ReceiverConfig config;
  config.offset = std::chrono::milliseconds(800);
  ASSERT_TRUE(StartReceiver(config));
  WriteProfile(profile_, "[Clock]\n");
  const Outcome outcome = Run({"--query", "--profile", profile_, receiver_->DevicePath()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  const std::size_t offset = outcome.out.find("Offset ");
  ASSERT_NE(offset, std::string::npos) << outcome.out;
  const auto line = ParseOffsetLine(outcome.out.substr(offset));
  ASSERT_TRUE(line.has_value()) << outcome.out;
  EXPECT_LE(std::abs(line->offsetMs - 800), line->boundMs) << outcome.out;
  EXPECT_GE(line->boundMs, 1000) << outcome.out;
  EXPECT_NE(outcome.err.find("receiver's delay not calibrated: calibrate it (Calibrate Receiver..., or "
                                "horalink-sync --calibrate) to narrow the bound"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(Recorded(), "");
  EXPECT_EQ(receiver_->Received(), "");
}

struct ReceiverFailureCase {
  std::string label;
  std::vector<std::string> mode;  // the arguments before --profile
  const char* kind;               // [Clock] Kind
  sim::BurstFaults faults;
  std::string err;
};

void PrintTo(const ReceiverFailureCase& c, std::ostream* out) { *out << c.label; }

class HoralinkSyncReceiverFailureTest : public HoralinkSyncReceiverTest,
                                        public ::testing::WithParamInterface<ReceiverFailureCase> {};

// A receiver that gives no reading, in each mode: nothing set, status 1, and
// the receiver's own words on standard error, with nothing on standard output.
// (A receiver whose every checksum is bad sends no sentence to find it by: the
// profile names the kind.)
TEST_P(HoralinkSyncReceiverFailureTest, SetsNothingExitsOneAndSaysWhyOnStandardError) {
  const ReceiverFailureCase& c = GetParam();
  sim::ReceiverConfig config;
  config.faults = c.faults;
  config.paced = false;
  ASSERT_TRUE(StartReceiver(config));
  WriteProfile(profile_, std::string("[Clock]\nKind=") + c.kind + "\nNmeaDelay=70\n");
  std::vector<std::string> args = c.mode;
  for (std::string& arg : args) {
    if (arg.starts_with("sock:")) arg = "sock:" + dir_.File(arg.substr(5));
  }
  args.insert(args.end(), {"--profile", profile_, receiver_->DevicePath()});
  const Outcome outcome = Run(args);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(Recorded(), "");
  EXPECT_EQ(receiver_->Received(), "");
}

constexpr sim::BurstFaults kNoFix{true, false, false};
constexpr sim::BurstFaults kBadChecksums{false, true, false};

INSTANTIATE_TEST_SUITE_P(
    Modes, HoralinkSyncReceiverFailureTest,
    ::testing::Values(
        ReceiverFailureCase{"NoFixWholeSecond", {}, "Auto", kNoFix, "horalink-sync: The GPS receiver has no fix.\n"},
        ReceiverFailureCase{"NoFixPrecise", {"--precise"}, "Auto", kNoFix,
                            "horalink-sync: The GPS receiver has no fix.\n"},
        ReceiverFailureCase{"NoFixQuery", {"--query"}, "Auto", kNoFix, "horalink-sync: The GPS receiver has no fix.\n"},
        ReceiverFailureCase{"NoFixFeed", {"--feed", "sock:absent.sock"}, "Auto", kNoFix,
                            "horalink-sync: no reading: The GPS receiver has no fix.\n"},
        ReceiverFailureCase{"BadChecksumsWholeSecond", {}, "NMEA", kBadChecksums,
                            "horalink-sync: No valid sentence from the GPS receiver.\n"},
        ReceiverFailureCase{"BadChecksumsQuery", {"--query"}, "NMEA", kBadChecksums,
                            "horalink-sync: No valid sentence from the GPS receiver.\n"}),
    fixtures::ByLabel{});

// --calibrate is for receivers: the command clock on the port (found by
// listening, so sent nothing) gives status 1, the reason, an untouched profile;
// the computer's clock is the yardstick, and one no time service keeps draws
// a warning first.
TEST_F(HoralinkSyncTest, CalibrateRefusesTheCommandClockAndWritesNothing) {
  const ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  WriteProfile(profile_, "; mine\n[Clock]\nNmeaDelay=55\n");
  const std::string before = fixtures::ReadText(profile_);
  const std::string refusal =
      "horalink-sync: Calibration is for NMEA receivers, and nothing on the port sent a sentence unasked "
      "(the command clock does not).\n";
  const struct {
    const char* status;  // adjtimex's status word
    bool warned;
  } cases[] = {{"1", false} /* STA_PLL: a service keeps the clock */, {"64", true} /* STA_UNSYNC */};
  for (const auto& c : cases) {
    extraEnv_ = {std::string("HORALINK_CLOCK_STATUS=") + c.status};
    const Outcome outcome = Run({"--calibrate", "--profile", profile_, clock_->DevicePath()});
    EXPECT_EQ(outcome.exitCode, 1) << c.status;
    EXPECT_EQ(outcome.err, (c.warned ? "horalink-sync: no time service (systemd-timesyncd, chronyd or ntpd) keeps "
                                       "this computer's clock, and the delay is measured against it: a clock that "
                                       "is off gives a delay that is off by as much\n"
                                     : "") +
                               refusal)
        << c.status;
    EXPECT_EQ(outcome.out.find("Wrote"), std::string::npos) << outcome.out;
  }
  EXPECT_EQ(fixtures::ReadText(profile_), before);
  EXPECT_EQ(clock_->Received(), "");
  EXPECT_EQ(Recorded(), "");
  EXPECT_TRUE(Listing(cwd_).empty());
}

}  // namespace

namespace {

// Each mode's run leaves one record, in the order run, with what it did; the
// history reads them back as a summary and as CSV.
TEST_F(HoralinkSyncTest, EachRunIsKeptAndTheHistoryShowsThem) {
  ASSERT_TRUE(StartClock(AheadOneAndAHalfSeconds()));
  const std::string missing = dir_.File("no-such-port");
  struct Step {
    std::vector<std::string> args;
    std::string fields;  // mode,port,kind,outcome of the CSV line
  };
  const std::vector<Step> steps = {
      {{"--query", clock_->DevicePath()}, "query," + clock_->DevicePath() + ",command,read,"},
      {{clock_->DevicePath()}, "whole-second," + clock_->DevicePath() + ",command,set,"},
      {{"--precise", clock_->DevicePath()}, "precise," + clock_->DevicePath() + ",command,set,"},
      // Nothing was heard: what kind of clock it has is not known.
      // The cause, and what to do about it.
      {{"--query", missing}, "query," + missing + ",unknown,failed,,,,\"Couldn't open comm port! Check that the port exists"},
      // A calibration is for a receiver: refused on the command clock, and kept as such.
      {{"--calibrate", clock_->DevicePath()},
       "calibrate," + clock_->DevicePath() + ",command,failed,,,,\"Calibration is for"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    args.insert(args.begin(), {"--profile", profile_});
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.err.find("history"), std::string::npos) << outcome.err;
  }

  const Outcome csv = Run({"--history", "--csv"});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  std::vector<std::string> lines;
  std::istringstream in(csv.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), steps.size() + 1) << csv.out;
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_NE(lines[i + 1].find(",horalink-sync," + steps[i].fields), std::string::npos)
        << lines[i + 1] << "\n  wanted " << steps[i].fields;
  // The precise step found the clock 1.5 s ahead: its offset within a few ms.
  const std::string& precise = lines[3];
  const std::size_t offsetAt = precise.find(",set,") + 5;
  EXPECT_NEAR(std::stod(precise.substr(offsetAt)), 1500, 30) << precise;

  const Outcome summary = Run({"--history", "--since", "1h"});
  EXPECT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_TRUE(summary.out.starts_with("Runs: 5 (failed 2, read 1, set 2)\n")) << summary.out;
  EXPECT_NE(summary.out.find("Failures: 2\n"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("\n     1  Couldn't open comm port! Check that the port exists"), std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("\nDrift: "), std::string::npos) << summary.out;
}

// The history holds two dry runs an hour apart in which GPS time gained 72 ms
// an hour on the computer's clock (it loses 20 ppm); this run reads the
// clock on time. It slews, then holds the frequency the three readings call
// for, no further than their bound allows, as the sync unit does it: itself,
// after the record; says so, and keeps it with the run and for the next boot.
TEST_F(HoralinkSyncTest, APreciseRunHoldsTheFrequencyTheReadingsCallFor) {
  ASSERT_TRUE(StartClock(fixtures::TypicalClock(0)));
  {
    history::Store store(history_);
    for (int hoursAgo : {2, 1}) {
      history::Record r;
      r.timeMs = history::NowMs() - hoursAgo * 3'600'000LL;
      r.program = "horalink-sync";
      r.mode = "precise";
      r.port = clock_->DevicePath();
      r.kind = "command";
      r.outcome = history::Outcome::Slewed;
      r.offsetMs = -72.0 * hoursAgo;
      r.boundMs = 1;
      r.correctionMs = r.offsetMs;
      r.dryRun = true;
      r.freqPpm = 0;
      ASSERT_TRUE(store.Add(r));
    }
  }
  extraEnv_ = {"HORALINK_CLOCK_FREQUENCY=0"};
  Outcome outcome = Run({"--precise", "--profile", profile_, clock_->DevicePath()});
  if (outcome.out == kDeclined) outcome = Run({"--precise", "--profile", profile_, clock_->DevicePath()});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");

  std::istringstream log(Recorded());
  std::string call;
  double scaled = 0;
  int clock = -1;
  ASSERT_TRUE(log >> call) << "nothing recorded";
  EXPECT_EQ(call, "adjtime");  // the slew first
  std::string line;
  std::getline(log, line);
  ASSERT_TRUE(log >> call >> clock >> scaled) << Recorded();
  EXPECT_EQ(call, "frequency");
  EXPECT_EQ(clock, CLOCK_REALTIME);
  const double ppm = scaled / 65536;
  EXPECT_GT(ppm, 10.0) << Recorded();
  EXPECT_LE(ppm, 20.0 + 1e-3) << Recorded();

  char holding[40];
  std::snprintf(holding, sizeof holding, "; holding %+.1f ppm\n", ppm);
  EXPECT_TRUE(outcome.out.ends_with(holding)) << outcome.out << " wanted " << holding;
  const std::vector<history::Record> runs = history::Store(history_).Read(0);
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_TRUE(runs.back().freqPpm);
  EXPECT_NEAR(*runs.back().freqPpm, ppm, 1e-3);
  EXPECT_TRUE(std::filesystem::exists(state_ + "/horalink/frequency"));
}

// A damaged history file: the run sets the clock as ever, says once that the
// file was moved aside, and the next run is quiet.
TEST_F(HoralinkSyncTest, ADamagedHistoryNeverStopsARun) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  std::filesystem::create_directories(state_ + "/horalink");
  { std::ofstream(history_) << std::string(4096, 'x'); }

  const Outcome first = Run({"--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "Last UTC Time Set 12:34:57\n");
  ExpectSetAt123457(Recorded());
  EXPECT_TRUE(first.err.starts_with("horalink-sync: history: " + history_ + " was damaged: moved aside to "))
      << first.err;
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;

  const Outcome second = Run({"--query", "--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.err.find("history"), std::string::npos) << second.err;
  EXPECT_EQ(Run({"--history", "--csv"}).out.find("damaged"), std::string::npos);
  const std::vector<std::string> names = Listing(state_ + "/horalink");
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& name) { return name.starts_with("history.sqlite.damaged-"); }),
            1)
      << "the damaged file kept beside the new one";
}

// A run leaves the history whole: no log beside the file, and the file alone,
// copied anywhere, holds the run.
TEST_F(HoralinkSyncTest, ARunLeavesTheHistoryWhole) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  extraEnv_.push_back("HORALINK_DRY_RUN=1");
  const Outcome run = Run({"--profile", profile_, clock_->DevicePath()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Listing(state_ + "/horalink"), std::vector<std::string>{"history.sqlite"});
  const std::string copy = dir_.File("copy.sqlite");
  std::filesystem::copy_file(history_, copy);
  const Outcome csv = Run({"--history", "--csv", "--history-file", copy});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_NE(csv.out.find(",horalink-sync,whole-second," + clock_->DevicePath() + ",command,set,"), std::string::npos)
      << csv.out;
}

// The feed ended by a signal leaves the history whole, every reading in it.
TEST_F(HoralinkSyncTest, AFeedEndedBySigtermLeavesTheHistoryWhole) {
  ASSERT_TRUE(StartClock(AheadOneAndAHalfSeconds()));
  const std::string path = dir_.File("feed.sock");
  const int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const Outcome outcome =
      Run({"--feed", "sock:" + path, "--every", "1", "--profile", profile_, clock_->DevicePath()}, [&](pid_t pid) {
        // Two readings sent, then the signal.
        unsigned char datagram[256];
        for (int i = 0; i < 2; ++i) {
          pollfd pfd{receiver, POLLIN, 0};
          if (poll(&pfd, 1, kRunLimitMs) != 1) break;
          static_cast<void>(recv(receiver, datagram, sizeof datagram, 0));
        }
        kill(pid, SIGTERM);
      });
  close(receiver);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(Listing(state_ + "/horalink"), std::vector<std::string>{"history.sqlite"});
  const std::string copy = dir_.File("copy.sqlite");
  std::filesystem::copy_file(history_, copy);
  const Outcome csv = Run({"--history", "--csv", "--history-file", copy});
  EXPECT_GE(std::count(csv.out.begin(), csv.out.end(), '\n'), 3) << csv.out;
  EXPECT_NE(csv.out.find(",feed," + clock_->DevicePath() + ",command,fed,"), std::string::npos) << csv.out;
}

struct ForeignFile {
  std::string label;
  std::string make;  // SQL for a database of another program; empty: a text file
};

class HoralinkSyncForeignHistoryTest : public HoralinkSyncTest,
                                       public ::testing::WithParamInterface<ForeignFile> {};

// --history-file on a file that is not a history: said on standard error,
// exit 1, and the file left byte for byte as it was, nothing made beside it.
TEST_P(HoralinkSyncForeignHistoryTest, ReadingItChangesNothing) {
  const std::string folder = dir_.File("other");
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/data";
  if (GetParam().make.empty()) {
    std::ofstream(file) << "my notes\n" << std::string(6000, 'n') << "\n";
  } else {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, GetParam().make.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = fixtures::ReadText(file);
  const std::vector<std::string> names = Listing(folder);
  const Outcome outcome = Run({"--history", "--history-file", file});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(outcome.err.starts_with("history: " + file)) << outcome.err;
  EXPECT_TRUE(fixtures::ReadText(file) == before) << "the file was changed";
  EXPECT_EQ(Listing(folder), names);
}

INSTANTIATE_TEST_SUITE_P(Files, HoralinkSyncForeignHistoryTest,
                         ::testing::Values(ForeignFile{"TextFile", ""},
                                           ForeignFile{"AnotherProgramsDatabase",
                                                       "CREATE TABLE songs (title TEXT); INSERT INTO songs VALUES ('x');"}),
                         [](const auto& test) { return test.param.label; });

}  // namespace
