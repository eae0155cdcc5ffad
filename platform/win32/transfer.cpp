// Overlapped transfers on one thread: a transfer that cannot finish at once is
// kept by its event and driven on inside the wait, with poll() on the device.
#include "win32/transfer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

#include "win32/error.h"
#include "win32/fault.h"
#include "win32/handles_internal.h"
#include "win32/work_cancel.h"

namespace {

using platform::Fail;
using platform::fault::Call;
using platform::handles::Event;
using platform::handles::LockTable;
using platform::handles::SerialPort;
using platform::handles::Transfer;

bool DeviceGone(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Moves what the device allows now, without blocking. ERROR_SUCCESS when the
// transfer is over (a read is, as soon as something has arrived),
// ERROR_IO_PENDING when it has to wait for the device, else why it failed. A
// read of 0 bytes on a tty in raw mode means the other end has gone.
DWORD Attempt(Transfer& t) {
  const int fd = t.device->fd.Get();
  if (t.reading) {
    for (;;) {
      const ssize_t n = ::read(fd, t.readInto + t.done, t.size - t.done);
      if (n > 0) {
        t.done += static_cast<DWORD>(n);
        return ERROR_SUCCESS;
      }
      if (n == 0) return DeviceGone(fd) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_IO_PENDING;
      const int err = errno;
      if (err == EINTR) continue;
      return err == EAGAIN ? ERROR_IO_PENDING : ErrorFromErrno(err);
    }
  }
  while (t.done < t.size) {
    const ssize_t n = ::write(fd, t.writeFrom + t.done, t.size - t.done);
    if (n > 0) {
      t.done += static_cast<DWORD>(n);
      continue;
    }
    if (n == 0) return ERROR_IO_PENDING;
    const int err = errno;
    if (err == EINTR) continue;
    return err == EAGAIN ? ERROR_IO_PENDING : ErrorFromErrno(err);
  }
  return ERROR_SUCCESS;
}

bool ReadsReturnAtOnce(const COMMTIMEOUTS& t) {
  return t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
         t.ReadTotalTimeoutConstant == 0;
}

// An injected refusal that the program takes for "under way": the transfer is
// registered but no device drives it, so only a cancel ends it.
void LeaveEndless(bool reading, HANDLE file, OVERLAPPED* overlapped) {
  auto lock = LockTable();
  if (!platform::handles::FindPort(file) || overlapped == nullptr) return;
  const auto event = platform::handles::FindEvent(overlapped->hEvent);
  if (!event || event->pending) return;
  event->Reset();
  overlapped->Internal = ERROR_IO_PENDING;
  overlapped->InternalHigh = 0;
  Transfer endless;
  endless.port = file;
  endless.overlapped = overlapped;
  endless.reading = reading;
  event->pending = std::move(endless);
}

BOOL Start(bool reading, HANDLE file, unsigned char* readInto, const unsigned char* writeFrom,
           DWORD size, DWORD* count, OVERLAPPED* overlapped) {
  if (count) *count = 0;
  DWORD injected = 0;
  if (platform::fault::Take(reading ? Call::ReadFile : Call::WriteFile, &injected)) {
    if (injected == ERROR_SUCCESS || injected == ERROR_FILE_NOT_FOUND ||
        injected == ERROR_IO_PENDING) {
      LeaveEndless(reading, file, overlapped);
    }
    return Fail(injected);
  }

  auto lock = LockTable();
  const auto port = platform::handles::FindPort(file);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);  // the port is overlapped only
  const auto event = platform::handles::FindEvent(overlapped->hEvent);
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  if (event->pending) return Fail(ERROR_INVALID_PARAMETER);  // it already stands for a transfer
  if (size > 0 && readInto == nullptr && writeFrom == nullptr) return Fail(ERROR_INVALID_PARAMETER);

  event->Reset();
  Transfer t;
  t.port = file;
  t.device = port;
  t.overlapped = overlapped;
  t.reading = reading;
  t.readInto = readInto;
  t.writeFrom = writeFrom;
  t.size = size;

  DWORD status = size == 0 ? ERROR_SUCCESS : Attempt(t);
  if (status == ERROR_IO_PENDING && reading && ReadsReturnAtOnce(port->timeouts)) {
    status = ERROR_SUCCESS;  // nothing has arrived, and that is the answer
  }
  if (status == ERROR_SUCCESS) {
    overlapped->Internal = ERROR_SUCCESS;
    overlapped->InternalHigh = t.done;
    event->Signal();
    if (count) *count = t.done;
    return TRUE;
  }
  if (status == ERROR_IO_PENDING) {
    overlapped->Internal = ERROR_IO_PENDING;
    overlapped->InternalHigh = 0;
    event->pending = std::move(t);
  }
  // Anything else is a refused start: the device has gone, or the call was wrong.
  return Fail(status);
}

// The wait itself, shared by WaitForSingleObject and GetOverlappedResult.
DWORD Wait(HANDLE handle, DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const bool forever = milliseconds == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::shared_ptr<SerialPort> hungUp;  // poll said the device has gone
  platform::WorkCanceller* const canceller = platform::ThreadCanceller();
  for (;;) {
    std::shared_ptr<Event> event;
    std::shared_ptr<SerialPort> device;
    short want = 0;
    {
      auto lock = LockTable();
      event = platform::handles::FindEvent(handle);
      if (!event) {
        // Unknown, closed meanwhile, or a port: ports are not waited on here.
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      if (event->pending && event->pending->device) {
        DWORD status = Attempt(*event->pending);
        if (status == ERROR_IO_PENDING && hungUp == event->pending->device) {
          status = ERROR_DEVICE_NOT_CONNECTED;
        }
        if (status != ERROR_IO_PENDING) platform::handles::Finish(*event, status);
      }
      if (event->signalled) {
        if (!event->manualReset) event->Reset();
        return WAIT_OBJECT_0;
      }
      if (event->pending && event->pending->device) {
        device = event->pending->device;
        want = event->pending->reading ? POLLIN : POLLOUT;
      }
    }

    int timeout = -1;
    if (!forever) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return WAIT_TIMEOUT;
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    // Work called off waits no longer; a transfer left under way is the
    // caller's to cancel, as after a wait that ran out.
    if (canceller && canceller->Cancelled()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return WAIT_FAILED;
    }
    pollfd fds[3] = {{event->wake.Get(), POLLIN, 0},
                     {canceller ? canceller->WakeFd() : -1, POLLIN, 0},
                     {device ? device->fd.Get() : -1, want, 0}};
    const int ready = ::poll(fds, device ? 3 : 2, timeout);
    if (ready < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      SetLastError(ErrorFromErrno(err));
      return WAIT_FAILED;
    }
    if (device && (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp = device;
  }
}

}  // namespace

HANDLE CreateEventA(void* /*security*/, BOOL manualReset, BOOL initialState, LPCSTR name) {
  DWORD injected = 0;
  if (platform::fault::Take(Call::CreateEvent, &injected)) {
    SetLastError(injected);
    return nullptr;
  }
  if (name != nullptr) {  // named events are shared between processes: not offered here
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto event = std::make_shared<Event>();
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  event->wake.Reset(fd);
  event->manualReset = manualReset != FALSE;
  if (initialState) event->Signal();
  auto lock = LockTable();
  return platform::handles::AddEvent(std::move(event));
}

BOOL SetEvent(HANDLE handle) {
  auto lock = LockTable();
  const auto event = platform::handles::FindEvent(handle);
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  event->Signal();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto lock = LockTable();
  const auto event = platform::handles::FindEvent(handle);
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  event->Reset();
  return TRUE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  return Start(true, file, static_cast<unsigned char*>(buffer), nullptr, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped) {
  return Start(false, file, nullptr, static_cast<const unsigned char*>(buffer), toWrite, written,
               overlapped);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  DWORD injected = 0;
  if (platform::fault::Take(Call::WaitForSingleObject, &injected)) {
    SetLastError(injected);
    return WAIT_FAILED;
  }
  return Wait(handle, milliseconds);
}

// The outcome lives in the OVERLAPPED, so it can be fetched even after the port
// was closed (which cancelled the transfer); the file handle is not consulted.
BOOL GetOverlappedResult(HANDLE /*file*/, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  DWORD injected = 0;
  if (platform::fault::Take(Call::GetOverlappedResult, &injected)) {
    if (transferred) *transferred = 0;
    return Fail(injected);
  }
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  for (;;) {
    HANDLE event = nullptr;
    {
      auto lock = LockTable();
      if (overlapped->Internal != ERROR_IO_PENDING) {
        if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
        const auto status = static_cast<DWORD>(overlapped->Internal);
        return status == ERROR_SUCCESS ? TRUE : Fail(status);
      }
      if (!wait) {
        if (transferred) *transferred = 0;
        return Fail(ERROR_IO_INCOMPLETE);
      }
      event = overlapped->hEvent;
    }
    if (Wait(event, INFINITE) == WAIT_FAILED) return FALSE;
  }
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
  auto lock = LockTable();
  if (!platform::handles::FindPort(file)) return Fail(ERROR_INVALID_HANDLE);
  if (platform::handles::CancelTransfers(file, overlapped, true, true, true) == 0) {
    return Fail(ERROR_NOT_FOUND);
  }
  return TRUE;
}
