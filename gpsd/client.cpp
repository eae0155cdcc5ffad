/*
 * Reaches gpsd over TCP and exchanges text lines with it, using non-blocking calls throughout so
 * that no wait outlasts its slice. Connect turns a host into addresses, tries them in turn and
 * keeps the first socket that connects; Send and ReadLine then work on that socket. Each operation
 * fixes one deadline on the monotonic clock at its start and measures all its waits against it.
 * Bytes received past the last line taken stay in m_buffer, which ReadLine and DropArrived share
 * and Close empties.
 */
#include "gpsd/client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "gpsd/message.h"

namespace gpsd {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// Rounds up to whole milliseconds, because a remainder below 1 ms would otherwise become a poll
// timeout of 0 and the caller would spin until its deadline. With 1 ns left the result is 1; with
// 120 ms left the slice limit gives 50; with nothing left it is 0.
int SliceMs(std::int64_t leftNs) {
  return static_cast<int>(std::clamp<std::int64_t>((std::min(leftNs, kSliceNs) + kNsPerMs - 1) / kNsPerMs, 0, 50));
}

// The addresses of a host, looked up within the limit. A numeric address is
// had at once; a name may wait on a resolver that never answers, so it is
// looked up on a thread of its own, which is left to finish alone when the
// limit or `going` ends the wait.
struct Lookup {
  // Guards the fields below, which the waiting caller and the lookup thread share.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int result = EAI_AGAIN;
  addrinfo* list = nullptr;
  // Runs when the last of the two holders lets go, so a list that arrives after the caller gave up
  // is still freed.
  ~Lookup() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// An empty list means failure; `unknown` is set only when the resolver gave a definite no, not for
// a timeout, a call-off or a temporary error.
AddressList Resolve(const Address& address, std::int64_t deadline, const Going& going, bool& unknown) {
  unknown = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST forbids a name lookup, so this first call cannot wait on a resolver and may run
  // on the caller's thread.
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string port = std::to_string(address.port);
  addrinfo* list = nullptr;
  if (getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list) == 0) return AddressList(list, freeaddrinfo);
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  auto lookup = std::make_shared<Lookup>();
  // The thread captures copies and a shared pointer, nothing by reference, since it may outlive
  // this call.
  std::thread([lookup, host = address.host, port, hints] {
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    const std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->result = result;
    lookup->list = found;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  for (;;) {
    // Tested before the limit, and again after each wake-up: the result may be there before the
    // first wait, and a wake-up may be spurious.
    if (lookup->finished) break;
    const std::int64_t left = deadline - WaitClockNs();
    if (left <= 0 || (going && !going())) return AddressList(nullptr, freeaddrinfo);
    lookup->done.wait_for(lock, std::chrono::nanoseconds(std::min(left, kSliceNs)));
  }
  if (lookup->result != 0 || lookup->list == nullptr) {
    unknown = lookup->result == EAI_NONAME || lookup->result == EAI_NODATA || lookup->result == EAI_FAIL;
    return AddressList(nullptr, freeaddrinfo);
  }
  list = lookup->list;
  // Ownership moves to the returned list; without this reset, ~Lookup would free the same list
  // again.
  lookup->list = nullptr;
  return AddressList(list, freeaddrinfo);
}

// One attempt at one address; the socket once connected, else -1.
int ConnectTo(const addrinfo& to, std::int64_t deadline, const Going& going) {
  const int fd = ::socket(to.ai_family, to.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, to.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, to.ai_addr, to.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  // The connection is under way. POLLOUT reports that the attempt has ended, well or badly, and
  // SO_ERROR tells which.
  for (;;) {
    const std::int64_t left = deadline - WaitClockNs();
    if (left <= 0 || (going && !going())) break;
    pollfd watch{fd, POLLOUT, 0};
    const int ready = ::poll(&watch, 1, SliceMs(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
    break;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::int64_t WaitClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before multiplying, so 3 s and 5 ns give 3'000'000'005 even where
  // time_t has 32 bits.
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  // Half a line left from this connection must not be joined to the first bytes of the next one.
  m_buffer.clear();
}

bool Connection::Connect(const Address& address, std::int64_t limitNs, const Going& going, std::string& error) {
  Close();
  error.clear();
  const std::int64_t deadline = WaitClockNs() + limitNs;
  bool unknown = false;
  const AddressList list = Resolve(address, deadline, going, unknown);
  if (unknown) {
    error = "The host \"" + address.host + "\" of gpsd is not known.\n";
    return false;
  }
  // The addresses share one deadline, so one that stays silent uses up the time of those after it.
  for (const addrinfo* to = list.get(); to != nullptr && m_fd < 0; to = to->ai_next) {
    m_fd = ConnectTo(*to, deadline, going);
  }
  if (m_fd < 0) {
    error = "No gpsd answers on " + HostPort(address) + ".\n";
    return false;
  }
  // Short lines go out at once instead of being held back until earlier data is acknowledged.
  const int on = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

// The socket may take only part of the text, so `sent` marks where the next try resumes. After a
// false return, part of the line may already have gone out.
bool Connection::Send(std::string_view line, std::int64_t limitNs, const Going& going) {
  if (m_fd < 0) return false;
  std::string out(line);
  out += '\n';
  const std::int64_t deadline = WaitClockNs() + limitNs;
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(m_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const std::int64_t left = deadline - WaitClockNs();
    if (left <= 0 || (going && !going())) return false;
    pollfd watch{m_fd, POLLOUT, 0};
    ::poll(&watch, 1, SliceMs(left));
  }
  return true;
}

bool Connection::DropArrived() {
  if (m_fd < 0) return false;
  // Erasing up to the last line end keeps an unfinished tail, so that ReadLine later returns that
  // line whole and not just its second half.
  const std::size_t taken = m_buffer.rfind('\n');
  if (taken != std::string::npos) m_buffer.erase(0, taken + 1);
  for (;;) {
    char chunk[4096];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      m_buffer.append(chunk, static_cast<std::size_t>(n));
      const std::size_t end = m_buffer.rfind('\n');
      if (end != std::string::npos) m_buffer.erase(0, end + 1);
      // A line that never ends is cut here too: ReadLine finds it too long.
      if (m_buffer.size() > kMaxLineLength) m_buffer.resize(kMaxLineLength + 1);
      continue;
    }
    if (n == 0) return false;
    // Having nothing more to read is the normal end here; other errors mean the connection failed.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

Connection::Got Connection::ReadLine(std::string& line, std::int64_t limitNs, const Going& going) {
  line.clear();
  if (m_fd < 0) return Got::Closed;
  const std::int64_t deadline = WaitClockNs() + limitNs;
  for (;;) {
    // The buffer is searched before the socket is read, so lines that came in one chunk are handed
    // out one per call, even after the daemon has closed.
    const std::size_t end = m_buffer.find('\n');
    if (end != std::string::npos) {
      // The oversized line stays in the buffer, so calling again gives TooLong again. A carriage
      // return counts towards the length.
      if (end > kMaxLineLength) return Got::TooLong;
      line.assign(m_buffer, 0, end);
      m_buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Got::Line;
    }
    if (m_buffer.size() > kMaxLineLength) return Got::TooLong;
    if (going && !going()) return Got::Stopped;
    char chunk[4096];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      m_buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Got::Closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Got::Closed;
    // Checked only after a read found nothing, so a limit of 0 still collects what has already
    // arrived.
    const std::int64_t left = deadline - WaitClockNs();
    if (left <= 0) return Got::TimedOut;
    pollfd watch{m_fd, POLLIN, 0};
    ::poll(&watch, 1, SliceMs(left));
  }
}

}  // namespace gpsd
