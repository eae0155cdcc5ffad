// chronyd's SOCK refclock: one datagram per sample to the socket chronyd
// binds, in the record layout chronyd reads (native byte order and sizes).

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "feed/sinks.h"

namespace feed {

namespace {

struct SockRecord {
  timeval tv;     // the system time of the measurement
  double offset;  // reference minus system, in seconds
  int pulse;      // 0: a full time sample, not a bare pulse
  int leap;       // 0: no leap second announced
  int pad;
  int magic;
};

constexpr int kSockMagic = 0x534f434b;  // "SOCK"

std::string Reason(const char* step, const std::string& path, int err) {
  return std::string(step) + " " + path + ": " + std::generic_category().message(err);
}

class SockSink final : public Sink {
 public:
  SockSink(int fd, const std::string& path) : m_fd(fd), m_path(path) {
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, path.data(), path.size());  // checked to fit by the caller
    m_addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  }
  ~SockSink() override { ::close(m_fd); }
  SockSink(const SockSink&) = delete;
  SockSink& operator=(const SockSink&) = delete;

  bool Send(const Sample& sample, std::string& error) override {
    if (!CheckSample(sample, error)) {
      return false;
    }
    SockRecord record{};
    record.tv.tv_sec = sample.systemTime.tv_sec;
    record.tv.tv_usec = static_cast<suseconds_t>(sample.systemTime.tv_nsec / 1000);
    record.offset = sample.offsetSeconds;
    record.pulse = 0;
    record.leap = 0;
    record.magic = kSockMagic;
    // Unconnected: the path is looked up on every send, so a chronyd that has
    // restarted (a new socket at the same path) gets the next sample. Never
    // waits for a daemon that is not reading, and never raises SIGPIPE.
    const ssize_t sent = ::sendto(m_fd, &record, sizeof record, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&m_address), m_addressLength);
    if (sent < 0) {
      error = Reason("sendto", m_path, errno);
      return false;
    }
    if (static_cast<std::size_t>(sent) != sizeof record) {
      error = "sendto " + m_path + ": " + std::to_string(sent) + " of " + std::to_string(sizeof record) + " bytes sent";
      return false;
    }
    return true;
  }

  std::string Describe() const override { return "chrony socket " + m_path; }

 private:
  int m_fd;
  std::string m_path;
  sockaddr_un m_address{};
  socklen_t m_addressLength = 0;
};

}  // namespace

std::unique_ptr<Sink> OpenSockSink(const std::string& path, std::string& error) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = Reason("socket for", path, errno);
    return nullptr;
  }
  return std::make_unique<SockSink>(fd, path);
}

}  // namespace feed
