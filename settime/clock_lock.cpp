#include "settime/clock_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace settime {
namespace {

// The lock file at `path`, opened for reading only (flock needs no more):
// never through a link, never a FIFO or device someone left in its place.
// -errno when it can be neither opened nor made.
int OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      // Made only when missing: O_CREAT on a file another user owns in a
      // sticky folder is refused (protected_regular), and need not be tried.
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // made by another at the same moment
    }
    if (fd < 0) return -errno;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return -EINVAL;
    }
    // Readable by all whatever the umask it was made under (the helper's is
    // 077): every user's change must be able to lock this same file.
    if (info.st_uid == ::geteuid() && (info.st_mode & 0777) != 0644) ::fchmod(fd, 0644);
    return fd;
  }
  return -EEXIST;
}

bool Cannot(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ENOENT; }

}  // namespace

std::optional<ClockLock> ClockLock::Take(const std::string& path, const std::string& fallback,
                                         std::chrono::milliseconds limit, std::string& error) {
  int fd = OpenLockFile(path);
  std::string used = path;
  if (fd < 0 && Cannot(-fd) && !fallback.empty()) {
    fd = OpenLockFile(fallback);
    used = fallback;
  }
  if (fd < 0) {
    error = "cannot open the lock " + used + " (" + std::strerror(-fd) + ")";
    return std::nullopt;
  }
  ClockLock lock(fd);
  // Polled rather than a blocking flock cut by a signal: the helper keeps no
  // signal handler, and the wait has a bound.
  constexpr std::chrono::milliseconds kPoll{10};
  for (std::chrono::milliseconds waited{0};; waited += kPoll) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = "cannot lock " + used + " (" + std::strerror(errno) + ")";
      return std::nullopt;
    }
    if (waited >= limit) {
      error = "another change of the clock held " + used + " for longer than " +
              std::to_string(limit.count()) + " ms";
      return std::nullopt;
    }
    timespec pause{0, static_cast<long>(std::chrono::nanoseconds(kPoll).count())};
    ::nanosleep(&pause, nullptr);
  }
}

ClockLock::ClockLock(ClockLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ClockLock::~ClockLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace settime
