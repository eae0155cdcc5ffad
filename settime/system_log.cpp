#include "settime/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "settime/request.h"

namespace settime {
namespace {

// A log daemon that has stopped reading must not hold the helper (and the
// program waiting on it) for ever: past this a record counts as not sent, and
// a connection as not made.
constexpr timeval kSendLimit{static_cast<time_t>(kLogSendLimit.count() / 1000),
                             static_cast<suseconds_t>(kLogSendLimit.count() % 1000 * 1000)};

int Connect(const char* path, int type) {
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) {
    ::close(fd);
    return -ENAMETOOLONG;
  }
  std::strcpy(address.sun_path, path);
  // Before connect: a stream socket's connect waits for the daemon as long as this.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendLimit, sizeof kSendLimit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

// "<PRI>Mmm dd hh:mm:ss horalink-settime[PID]: ", the form the local log
// socket takes (the time in the system's zone, as syslog(3) writes it).
std::string Header(int priority) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char stamp[32] = "Jan  1 00:00:00";
  if (localtime_r(&now, &parts) != nullptr) std::strftime(stamp, sizeof stamp, "%b %e %T", &parts);
  char header[96];
  std::snprintf(header, sizeof header, "<%d>%s horalink-settime[%ld]: ", LOG_AUTHPRIV | priority, stamp,
                static_cast<long>(::getpid()));
  return header;
}

}  // namespace

SystemLog SystemLog::Open(const char* path) {
  int fd = Connect(path, SOCK_DGRAM);
  bool stream = false;
  if (fd == -EPROTOTYPE) {
    fd = Connect(path, SOCK_STREAM);
    stream = true;
  }
  if (fd < 0) return SystemLog(-1, false, -fd);
  return SystemLog(fd, stream, 0);
}

SystemLog::SystemLog(SystemLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stream_(other.stream_), openError_(other.openError_) {}

SystemLog::~SystemLog() {
  if (fd_ >= 0) ::close(fd_);
}

int SystemLog::Send(int priority, const std::string& message) {
  if (fd_ < 0) return openError_ != 0 ? openError_ : EBADF;
  std::string record = Header(priority) + message;
  // A stream carries many records: each ends with a NUL, as syslog(3) sends them.
  if (stream_) record.push_back('\0');
  std::size_t sent = 0;
  while (sent < record.size()) {
    const ssize_t n = ::send(fd_, record.data() + sent, record.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A datagram goes whole or not at all; only a stream can take part of one.
    sent += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace settime
