/*
 * Plays the program's end of a simulated serial device, so that tests can talk to it with time
 * limits instead of hanging. The constructor opens the port without blocking and makes it raw, and
 * the other methods share that one descriptor. Waiting is left to poll, and a failure shows as
 * false, 0 or a short string, not as an exception.
 */
#include "sim/program_side.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace simtest {

using Clock = std::chrono::steady_clock;

ProgramSide::ProgramSide(const std::string& device) {
  m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) {
    m_openErrno = errno;
    return;
  }
  termios tio{};
  if (::tcgetattr(m_fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(m_fd, TCSANOW, &tio);
  }
}

ProgramSide::~ProgramSide() { Close(); }

void ProgramSide::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// The old framing bits are cleared first, so framing replaces them instead of adding to them.
bool ProgramSide::SetLine(speed_t speed, tcflag_t framing) {
  termios tio{};
  if (::tcgetattr(m_fd, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= framing;
  return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0 &&
         ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

bool ProgramSide::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
    // A full output queue is waited out and the same bytes are tried again. A timeout ends the
    // write.
    if (n < 0 && errno == EAGAIN && WaitFor(POLLOUT) & POLLOUT) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ProgramSide::Read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = Clock::now() + timeout;
  char buffer[4096];
  while (got.size() < count) {
    // Rounded up, so that the last part of a millisecond is still waited for and poll is not given
    // 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    // Bytes beyond count stay in the port for the next read.
    const std::size_t want = std::min(sizeof buffer, count - got.size());
    const ssize_t n = ::read(m_fd, buffer, want);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;  // hung up
    }
  }
  return got;
}

// Each byte waits for its echo before the next goes out. A missing echo ends the exchange, and the
// result is then shorter than what was asked.
std::string ProgramSide::Exchange(std::string_view bytes) {
  std::string back;
  for (const char c : bytes) {
    if (!Write(std::string_view(&c, 1))) break;
    const std::string echo = Read(1);
    if (echo.empty()) break;
    back += echo;
  }
  return back;
}

short ProgramSide::WaitFor(short events, std::chrono::milliseconds timeout) {
  pollfd pfd{m_fd, events, 0};
  return ::poll(&pfd, 1, static_cast<int>(timeout.count())) > 0 ? pfd.revents : 0;
}

}  // namespace simtest
