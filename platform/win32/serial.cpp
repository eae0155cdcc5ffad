// Serial ports: opening for exclusive use, line settings, queues and break.
#include "win32/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>

#include "win32/error.h"
#include "win32/fault.h"
#include "win32/handles_internal.h"
#include "win32/module.h"
#include "win32/profile.h"
#include "win32/serial_termios.h"
#include "win32/work_cancel.h"

namespace {

using platform::Fail;
using platform::FailErrno;
using platform::fault::Call;
using platform::handles::LockTable;
using platform::handles::SerialPort;

bool Injected(Call call) {
  DWORD error = 0;
  if (!platform::fault::Take(call, &error)) return false;
  SetLastError(error);
  return true;
}

// The port behind a handle; null, with ERROR_INVALID_HANDLE, for anything else.
std::shared_ptr<SerialPort> PortOf(HANDLE handle) {
  std::shared_ptr<SerialPort> port;
  {
    auto lock = LockTable();
    port = platform::handles::FindPort(handle);
  }
  if (!port) SetLastError(ERROR_INVALID_HANDLE);
  return port;
}

// n of "COMn": 1 to 255, written with digits only and no leading zero; else 0.
int ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 6) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[static_cast<std::size_t>(i)])) != "COM"[i]) {
      return 0;
    }
  }
  if (name[3] == '0') return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n <= 255 ? n : 0;
}

// The C library reports EINVAL when the driver applied the settings but kept
// its own character format, as a pseudo-terminal does with parity and size.
// The line is then as usable as any device that quietly keeps its own format:
// GetCommState tells the truth, and whoever compares what they set learns it.
bool KeptAllButCharacterFormat(int fd, const termios& wanted) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  constexpr tcflag_t kFormat = CSIZE | PARENB | PARODD | CMSPAR;
  return (now.c_cflag & ~kFormat) == (wanted.c_cflag & ~kFormat) &&
         (now.c_iflag & ~INPCK) == (wanted.c_iflag & ~INPCK) && now.c_oflag == wanted.c_oflag &&
         now.c_lflag == wanted.c_lflag && cfgetispeed(&now) == cfgetispeed(&wanted) &&
         cfgetospeed(&now) == cfgetospeed(&wanted);
}

// Bytes still waiting to leave, or -1 with errno (EIO once the device has
// gone). A driver that cannot tell has none.
int OutputQueued(int fd) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) == 0) return queued;
  return errno == ENOTTY || errno == EINVAL ? 0 : -1;
}

}  // namespace

std::string ResolvePortName(const std::string& name) {
  const int n = ComNumber(name);
  if (n == 0) return name;
  const std::string key = "COM" + std::to_string(n);
  if (const std::string profile = platform::ProgramProfileName(); !profile.empty()) {
    char device[4096] = {};
    if (GetPrivateProfileStringA("Ports", key.c_str(), "", device, sizeof device, profile.c_str()) >
        0) {
      return device;
    }
  }
  return "/dev/ttyS" + std::to_string(n - 1);
}

HANDLE CreateFileA(LPCSTR name, DWORD /*access*/, DWORD shareMode, void* /*security*/,
                   DWORD creation, DWORD /*flagsAndAttributes*/, HANDLE templateFile) {
  if (Injected(Call::CreateFile)) return INVALID_HANDLE_VALUE;
  // Only what a serial port allows: exclusive, existing, no template.
  if (name == nullptr || shareMode != 0 || creation != OPEN_EXISTING || templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = ResolvePortName(name);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  auto port = std::make_shared<SerialPort>();
  // Non-blocking: a port without carrier must not hang the open, and every
  // transfer is driven by poll() anyway.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    platform::FailOn(path, errno);
    return INVALID_HANDLE_VALUE;
  }
  port->fd.Reset(fd);
  if (!::isatty(fd)) {  // a serial port is a terminal; anything else is no port
    platform::FailOn(path, ERROR_INVALID_PARAMETER, "Not a serial port");
    return INVALID_HANDLE_VALUE;
  }
  // The lock holds against every program that locks, root included; TIOCEXCL
  // keeps out the ones that do not, except root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK)
      platform::FailOn(path, ERROR_ACCESS_DENIED, "In use by another program");
    else
      platform::FailOn(path, err);
    return INVALID_HANDLE_VALUE;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    platform::FailOn(path, errno);
    return INVALID_HANDLE_VALUE;
  }
  port->exclusive = true;
  // Raw from the start, so that the tty's own echo and line editing never mix
  // with what the device sends.
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    FailErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  platform::serial::MakeRaw(t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    FailErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  auto lock = LockTable();
  return platform::handles::AddPort(std::move(port));
}

BOOL GetCommState(HANDLE handle, DCB* dcb) {
  if (Injected(Call::GetCommState)) return FALSE;
  if (dcb == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  if (platform::fault::LineSettingsKept()) {
    auto lock = LockTable();
    if (port->lastSet) {
      *dcb = *port->lastSet;
      dcb->DCBlength = sizeof(DCB);
      return TRUE;
    }
  }
  termios t{};
  if (::tcgetattr(port->fd.Get(), &t) != 0) return FailErrno(errno);
  DCB read{};
  read.DCBlength = sizeof(DCB);
  platform::serial::ReadDcb(t, read);
  *dcb = read;
  return TRUE;
}

BOOL SetCommState(HANDLE handle, const DCB* dcb) {
  if (Injected(Call::SetCommState)) return FALSE;
  if (dcb == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  const int fd = port->fd.Get();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return FailErrno(errno);
  if (!platform::serial::ApplyDcb(*dcb, t)) return Fail(ERROR_INVALID_PARAMETER);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    const int err = errno;
    if (err != EINVAL || !KeptAllButCharacterFormat(fd, t)) return FailErrno(err);
  }
  auto lock = LockTable();
  port->lastSet = *dcb;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS* timeouts) {
  if (Injected(Call::SetCommTimeouts)) return FALSE;
  if (timeouts == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  auto lock = LockTable();
  port->timeouts = *timeouts;
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  if (timeouts == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  auto lock = LockTable();
  *timeouts = port->timeouts;
  return TRUE;
}

BOOL SetupComm(HANDLE handle, DWORD /*inQueue*/, DWORD /*outQueue*/) {
  if (Injected(Call::SetupComm)) return FALSE;
  // The kernel sizes a tty's queues itself.
  return PortOf(handle) ? TRUE : FALSE;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
  if (Injected(Call::PurgeComm)) return FALSE;
  constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if ((flags & ~kKnown) != 0) return Fail(ERROR_INVALID_PARAMETER);
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  if (flags & (PURGE_RXABORT | PURGE_TXABORT)) {
    auto lock = LockTable();
    platform::handles::CancelTransfers(handle, nullptr, (flags & PURGE_RXABORT) != 0,
                                       (flags & PURGE_TXABORT) != 0, false);
  }
  const bool in = (flags & PURGE_RXCLEAR) != 0;
  const bool out = (flags & PURGE_TXCLEAR) != 0;
  if (out) platform::fault::OutputDiscarded();
  if (in || out) {
    const int queue = in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH;
    if (::tcflush(port->fd.Get(), queue) != 0) return FailErrno(errno);
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle, DWORD milliseconds) {
  if (Injected(Call::FlushFileBuffers)) return FALSE;
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  const int fd = port->fd.Get();
  // The output queue is watched rather than handed to tcdrain, which has no
  // limit: a USB adapter makes it wait for the adapter's own buffer too, and
  // flow control can hold that for good.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (platform::ThreadCancelled()) return Fail(ERROR_OPERATION_ABORTED);
    const int queued = OutputQueued(fd);
    if (queued < 0) return FailErrno(errno);
    if (queued == 0 && !platform::fault::OutputHeld()) return TRUE;
    const long long left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (milliseconds != INFINITE && left <= 0) {
      platform::fault::OutputDiscarded();
      ::tcflush(fd, TCOFLUSH);
      return Fail(ERROR_SEM_TIMEOUT);
    }
    // Nothing to wait on tells when the queue is empty: look again shortly.
    constexpr long long kLookAgainMs = 2;
    const long long pause = milliseconds == INFINITE ? kLookAgainMs : std::min(left, kLookAgainMs);
    ::poll(nullptr, 0, static_cast<int>(pause));
  }
}

BOOL SetCommBreak(HANDLE handle) {
  if (Injected(Call::SetCommBreak)) return FALSE;
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  return ::ioctl(port->fd.Get(), TIOCSBRK) == 0 ? TRUE : FailErrno(errno);
}

BOOL ClearCommBreak(HANDLE handle) {
  if (Injected(Call::ClearCommBreak)) return FALSE;
  const auto port = PortOf(handle);
  if (!port) return FALSE;
  return ::ioctl(port->fd.Get(), TIOCCBRK) == 0 ? TRUE : FailErrno(errno);
}
