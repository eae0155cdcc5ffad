// The clocksim program itself: started, asked for the time, stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "sim/program_side.h"
#include "sim/time_line_text.h"

// Runs the built clocksim as a child process and talks to it from outside: its announcement is
// read from stdout, a time request goes through the symlink it made, and the rest of its log is
// collected from stderr once SIGTERM has been sent. ReadPipe does both pipe reads under a time
// limit, so a silent child cannot hold them up for ever.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads from a pipe until `stop` says enough, end of file, or the time runs out.
template <typename Stop>
std::string ReadPipe(int fd, Stop stop, std::chrono::milliseconds timeout = simtest::kPatience) {
  std::string text;
  // One deadline for the whole read, so output that trickles in cannot extend it.
  const auto deadline = Clock::now() + timeout;
  while (!stop(text)) {
    // Rounded up, so 0.4 ms left waits 1 ms rather than counting as none.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(Clocksim, AnswersThroughItsLinkAndCleansUpOnSigterm) {
  const char* binDir = std::getenv("HORALINK_BIN_DIR");
  if (!binDir) GTEST_SKIP() << "HORALINK_BIN_DIR is not set (ctest sets it)";
  const std::string binary = std::string(binDir) + "/clocksim";
  if (access(binary.c_str(), X_OK) != 0) GTEST_SKIP() << binary << " is not built";

  char dirTemplate[] = "/tmp/clocksim-test-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string link = dir + "/gps";

  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // A signal mask and ignored signals pass through exec; resetting both keeps the child's reaction
  // to SIGTERM from depending on how the tests were started.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &stops);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {binary.c_str(), "--link", link.c_str(), "--first-number", "42", nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held a write end, the log pipe would never reach end of file and the read
  // after SIGTERM would run to its time limit.
  close(out[1]);
  close(err[1]);
  ASSERT_EQ(spawned, 0);

  const std::string said = ReadPipe(out[0], [](const std::string& t) { return Lines(t) >= 2; });
  // "clocksim: GPS clock on DEVICE\nclocksim: link LINK -> DEVICE\n"
  const std::string first = "clocksim: GPS clock on ";
  const std::string device = said.rfind(first, 0) == 0 && Lines(said) == 2
                                 ? said.substr(first.size(), said.find('\n') - first.size())
                                 : std::string();
  EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << said;
  EXPECT_EQ(said, first + device + "\nclocksim: link " + link + " -> " + device + "\n");
  {
    simtest::ProgramSide port(link);
    EXPECT_TRUE(port.IsOpen()) << port.OpenErrno();
    EXPECT_EQ(port.Exchange("b0TU"), "b0TU");
    // sizeof counts the closing NUL, hence the - 1: 13 bytes, CR and LF included.
    const std::string line = port.Read(sizeof "42:HH:MM:SS\r\n" - 1);
    const auto fields = simtest::ParseTimeLine(line);
    EXPECT_TRUE(fields && fields->first == 42) << line;
  }

  kill(pid, SIGTERM);
  // The log pipe closes when the program ends: a bounded wait for its end.
  const std::string log = ReadPipe(err[0], [](const std::string&) { return false; });
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(out[0]);
  close(err[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_NE(log.find("clocksim: rx 62  b\n"), std::string::npos) << log;
  const auto tx = log.find("clocksim: tx 42:");
  ASSERT_NE(tx, std::string::npos) << log;
  // The log shows the line escaped: "clocksim: tx 42:HH:MM:SS\\r\\n".
  const std::string shown = log.substr(tx + 13, 11);
  EXPECT_TRUE(simtest::ParseTimeLine(shown + "\r\n")) << log;
  EXPECT_EQ(log.substr(tx + 24, 5), "\\r\\n\n") << log;

  struct stat st{};
  // lstat looks at the link itself; stat would follow it and report a dangling link as missing.
  EXPECT_NE(lstat(link.c_str(), &st), 0) << link << " was left behind";
  unlink(link.c_str());
  rmdir(dir.c_str());
}

}  // namespace
