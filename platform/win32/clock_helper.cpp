#include "win32/clock_helper.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "settime/request.h"
#include "win32/unique_fd.h"

namespace platform {
namespace {

constexpr const char* kHelperName = "horalink-settime";

const char* ProgramName() { return program_invocation_short_name; }

// posix_spawn's two records, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The helper inherits nothing but standard error: no descriptor of ours (a
// serial port, the X connection), no blocked or ignored signal. Its standard
// output is `said`, where it says "set" once the change is made.
void Prepare(SpawnSetup& setup, int said) {
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, said, 1);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// A capability outside the bounding set is lost at every exec: the kernel
// refuses to run the helper, whose file capability it could not grant, for
// root and for the members of its group alike.
bool TimeOutsideBoundingSet() { return ::prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 0; }

int ErrnoOfStatus(int status) {
  if (!WIFEXITED(status)) return EIO;
  switch (WEXITSTATUS(status)) {
    case settime::kSet:
      return 0;
    case settime::kBadRequest:
      return EINVAL;
    case settime::kRefused:
      return EPERM;
    case settime::kSystemError:
      // The helper would not act unrecorded, or the system refused it: the
      // helper's own line on standard error names which; the caller's is that
      // it was refused, not that a device went away.
      return EACCES;
    default:
      return EIO;
  }
}

struct Ending {
  bool inTime = true;  // false: killed at the limit
  bool known = false;  // false: no status to be had (SIGCHLD ignored: the kernel reaped it)
  int status = 0;
};

// Waits for the child until `limit`; past it the child is killed.
Ending WaitWithin(pid_t pid, std::chrono::milliseconds limit) {
  Ending ending;
  const UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidFd) {
    pollfd ready{pidFd.Get(), POLLIN, 0};
    int polled;
    do {
      polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) {
      ::kill(pid, SIGKILL);
      ending.inTime = false;
    }
  }
  pid_t waited;
  do {
    waited = ::waitpid(pid, &ending.status, 0);
  } while (waited < 0 && errno == EINTR);
  ending.known = waited == pid;
  return ending;
}

}  // namespace

std::string CannotRunClockHelper(const std::string& path, int spawnError, bool timeInBoundingSet) {
  std::string text = "cannot run the clock helper " + path + ": " + std::strerror(spawnError) + "; ";
  if (!timeInBoundingSet) {
    // No group can help here, and a member of it must not be sent to join it.
    return text +
           "CAP_SYS_TIME is not in this process's bounding set (a container or a service that "
           "keeps it out), so neither the helper nor any group can set the clock from here";
  }
  return text + "the clock can be set by root and by the members of group " HORALINK_CLOCK_GROUP
                " (adduser NAME " HORALINK_CLOCK_GROUP ", then log in again)";
}

std::string DefaultClockHelperPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path beside = self.parent_path() / kHelperName;
  const std::filesystem::path installed =
      self.parent_path().parent_path() / "lib" / "horalink" / kHelperName;
  // lstat, not access(): a helper that this user may not run is still the one
  // to name in the message.
  struct stat info{};
  if (::lstat(beside.c_str(), &info) == 0) return beside;
  return installed;
}

int RunClockHelper(const ClockHelper& helper, const char* verb, const std::string& argument) {
  const std::string path = helper.path.empty() ? DefaultClockHelperPath() : helper.path;
  if (path.empty() || path.front() != '/') {
    std::fprintf(stderr, "%s: the clock helper %s was not found\n", ProgramName(), kHelperName);
    return EPERM;
  }
  int said[2];
  // Non-blocking: a child the helper left behind may hold the other end open.
  if (::pipe2(said, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    std::fprintf(stderr, "%s: cannot run the clock helper %s: %s\n", ProgramName(), path.c_str(), std::strerror(err));
    return err;
  }
  const UniqueFd saidRead(said[0]);
  UniqueFd saidWrite(said[1]);
  SpawnSetup setup;
  Prepare(setup, saidWrite.Get());
  std::string program = path, request = verb, value = argument;
  char* argv[] = {program.data(), request.data(), value.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  const int spawnError = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, envp);
  if (spawnError != 0) {
    std::fprintf(stderr, "%s: %s\n", ProgramName(),
                 CannotRunClockHelper(path, spawnError, !TimeOutsideBoundingSet()).c_str());
    return spawnError == EACCES || spawnError == ENOENT || spawnError == EPERM ? EPERM : spawnError;
  }
  saidWrite = UniqueFd();  // the helper's is the only writer left
  const Ending ending = WaitWithin(pid, helper.limit);
  // The helper has ended: what it said is all there.
  char text[8] = {};
  ssize_t got;
  do {
    got = ::read(saidRead.Get(), text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  const bool made = got > 0 && std::strncmp(text, "set\n", 4) == 0;
  if (made && (!ending.inTime || !ending.known)) {
    // A change made is reported as made, whatever became of the helper after.
    if (!ending.inTime) {
      std::fprintf(stderr, "%s: the clock helper %s made the change but did not finish within %lld ms and was stopped\n",
                   ProgramName(), path.c_str(), static_cast<long long>(helper.limit.count()));
    }
    return 0;
  }
  if (!ending.inTime) {
    std::fprintf(stderr, "%s: the clock helper %s did not finish within %lld ms and was stopped\n",
                 ProgramName(), path.c_str(), static_cast<long long>(helper.limit.count()));
    return ETIMEDOUT;
  }
  // Never "set" without the helper's word for it.
  return ending.known ? ErrnoOfStatus(ending.status) : EIO;
}

}  // namespace platform
