// Modem-line events: one thread per port blocks in TIOCMIWAIT (or, under the
// fault seam, waits for the simulated lines) and stamps each change the moment
// the wait returns, before it takes any lock.
#include "win32/modem_events.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "win32/error.h"
#include "win32/fault.h"
#include "win32/handles_internal.h"
#include "win32/kernel_clock.h"

namespace platform::handles {

struct ModemWatch {
  HANDLE port = nullptr;
  int fd = -1;  // the port's: it stays open until the thread has been joined
  bool simulated = false;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::future<void> finished;
  std::mutex joining;
  // The rest is guarded by the handle table's lock.
  DWORD mask = 0;
  DWORD seen = 0;  // events asked for that came since the last report
  DWORD lines = 0;
  DWORD failure = ERROR_SUCCESS;
  COMMEDGETIMES times{};
};

}  // namespace platform::handles

namespace {

using platform::Fail;
using platform::handles::Event;
using platform::handles::LockTable;
using platform::handles::ModemWatch;

constexpr DWORD kEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr int kWatchedLines = TIOCM_CD | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;

// Interrupts a thread blocked in TIOCMIWAIT, which nothing else wakes but a
// change of the lines or a hang-up. A real-time signal, so that it cannot be
// one the program or Qt uses; its handler does nothing, and is installed
// without SA_RESTART so the ioctl returns EINTR.
int WakeSignal() {
  static const int signal = [] {
    const int s = SIGRTMIN + 5;
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction wake {};
      wake.sa_handler = [](int) {};
      ::sigemptyset(&wake.sa_mask);
      ::sigaction(s, &wake, nullptr);
    }
    return s;
  }();
  return signal;
}

DWORD FromTiocm(int bits) {
  return ((bits & TIOCM_CD) ? MS_RLSD_ON : 0) | ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) |
         ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) | ((bits & TIOCM_RNG) ? MS_RING_ON : 0);
}

// TIOCMGET on the device; a tty without modem lines answers ENOTTY.
BOOL ReadLines(int fd, DWORD* lines) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) {
    const int err = errno;
    return Fail(err == ENOTTY || err == EINVAL ? ERROR_NOT_SUPPORTED : ErrorFromErrno(err));
  }
  *lines = FromTiocm(bits);
  return TRUE;
}

// With the table locked: the lines became `lines` at `stamp`.
void Record(ModemWatch& w, DWORD lines, std::int64_t stamp) {
  const DWORD changed = w.lines ^ lines;
  if (changed & MS_RLSD_ON) {
    if (lines & MS_RLSD_ON) {
      w.times.RlsdOn = stamp;
      ++w.times.RlsdOnCount;
    } else {
      w.times.RlsdOff = stamp;
      ++w.times.RlsdOffCount;
    }
  }
  const DWORD events = ((changed & MS_CTS_ON) ? EV_CTS : 0) | ((changed & MS_DSR_ON) ? EV_DSR : 0) |
                       ((changed & MS_RLSD_ON) ? EV_RLSD : 0) | ((changed & MS_RING_ON) ? EV_RING : 0);
  w.seen |= events & w.mask;
  w.lines = lines;
}

// With the table locked: ends the port's WaitCommEvent with `events`.
void EndWait(HANDLE port, DWORD events, DWORD status) {
  const auto event = platform::handles::FindCommWait(port);
  if (!event) return;
  *event->pending->eventMask = events;
  platform::handles::Finish(*event, status);
}

void Watch(ModemWatch* w, std::size_t next, std::promise<void> finished) {
  struct Done {
    std::promise<void>& p;
    ~Done() { p.set_value(); }
  } done{finished};
  // The seam's timed waits end as close to their moment as the kernel allows.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // On a busy machine an ordinary thread waits its turn for milliseconds
  // after the edge woke it, and the stamp with it. The lowest real-time
  // priority runs it at once; the thread only ever blocks or stamps, so it
  // cannot starve others. A process that may not have it goes without.
  const sched_param realtime{1};
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime);
  for (;;) {
    DWORD lines = 0;
    DWORD failure = ERROR_SUCCESS;
    std::int64_t stamp = 0;
    if (w->simulated) {
      const auto outcome = platform::fault::WaitLineChange(&next, &lines, w->stop);
      stamp = platform::ReadRawClock();
      if (outcome == platform::fault::LineWait::Stopped) return;
      if (outcome == platform::fault::LineWait::Gone) failure = ERROR_DEVICE_NOT_CONNECTED;
    } else {
      const int rc = ::ioctl(w->fd, TIOCMIWAIT, kWatchedLines);
      stamp = platform::ReadRawClock();
      const int err = errno;
      if (rc != 0 && err == EINTR) {
        if (w->stop) return;
        continue;
      }
      if (rc != 0) {
        failure = ErrorFromErrno(err);  // EIO: hung up, an unplugged adapter
      } else if (!ReadLines(w->fd, &lines)) {
        failure = GetLastError();
      }
    }
    auto lock = LockTable();
    if (w->stop) return;
    if (failure != ERROR_SUCCESS) {
      w->failure = failure;
      if (w->seen == 0) EndWait(w->port, 0, failure);
      return;
    }
    Record(*w, lines, stamp);
    if (w->seen != 0 && platform::handles::FindCommWait(w->port)) {
      EndWait(w->port, w->seen, ERROR_SUCCESS);
      w->seen = 0;
    }
  }
}

}  // namespace

namespace platform::handles {

void StopModemWatch(ModemWatch& w) {
  std::lock_guard join(w.joining);
  if (!w.thread.joinable()) return;
  w.stop = true;
  if (w.simulated) {
    platform::fault::WakeLineWaiters();
  } else {
    // The signal may come just before the thread enters its wait: send again
    // until it has gone.
    while (w.finished.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      ::pthread_kill(w.thread.native_handle(), WakeSignal());
    }
  }
  w.thread.join();
}

}  // namespace platform::handles

BOOL SetCommMask(HANDLE handle, DWORD eventMask) {
  if ((eventMask & ~kEvents) != 0) return Fail(ERROR_INVALID_PARAMETER);
  auto lock = LockTable();
  const auto port = platform::handles::FindPort(handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  if (!port->watch) {
    if (eventMask == 0) return TRUE;
    auto w = std::make_shared<ModemWatch>();
    w->port = handle;
    w->fd = port->fd.Get();
    w->simulated = platform::fault::ModemLinesSimulated();
    std::size_t next = 0;
    if (w->simulated) {
      w->lines = platform::fault::SimulatedLines(&next);
    } else {
      if (!ReadLines(w->fd, &w->lines)) return FALSE;
      WakeSignal();
    }
    try {
      std::promise<void> finished;
      w->finished = finished.get_future();
      w->thread = std::thread(Watch, w.get(), next, std::move(finished));
    } catch (const std::system_error&) {
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    port->watch = std::move(w);
  }
  ModemWatch& w = *port->watch;
  w.mask = eventMask;
  w.seen = 0;
  EndWait(handle, 0, ERROR_SUCCESS);
  return TRUE;
}

BOOL GetCommMask(HANDLE handle, DWORD* eventMask) {
  if (eventMask == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto lock = LockTable();
  const auto port = platform::handles::FindPort(handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  *eventMask = port->watch ? port->watch->mask : 0;
  return TRUE;
}

BOOL WaitCommEvent(HANDLE handle, DWORD* eventMask, OVERLAPPED* overlapped) {
  if (eventMask == nullptr || overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto lock = LockTable();
  const auto port = platform::handles::FindPort(handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  const auto event = platform::handles::FindEvent(overlapped->hEvent);
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  if (!port->watch || port->watch->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (event->pending || platform::handles::FindCommWait(handle)) return Fail(ERROR_INVALID_PARAMETER);
  ModemWatch& w = *port->watch;
  event->Reset();
  overlapped->InternalHigh = 0;
  if (w.seen != 0) {
    *eventMask = w.seen;
    w.seen = 0;
    overlapped->Internal = ERROR_SUCCESS;
    event->Signal();
    return TRUE;
  }
  if (w.failure != ERROR_SUCCESS) return Fail(w.failure);
  platform::handles::Transfer wait;
  wait.port = handle;
  wait.overlapped = overlapped;
  wait.reading = true;
  wait.eventMask = eventMask;
  overlapped->Internal = ERROR_IO_PENDING;
  event->pending = std::move(wait);
  return Fail(ERROR_IO_PENDING);
}

BOOL GetCommModemStatus(HANDLE handle, DWORD* modemStatus) {
  if (modemStatus == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto lock = LockTable();
  const auto port = platform::handles::FindPort(handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  if (port->watch && port->watch->failure != ERROR_SUCCESS) return Fail(port->watch->failure);
  if (platform::fault::ModemLinesSimulated()) {
    *modemStatus = platform::fault::SimulatedLines(nullptr);
    return TRUE;
  }
  return ReadLines(port->fd.Get(), modemStatus);
}

BOOL GetCommEdgeTimes(HANDLE handle, COMMEDGETIMES* times) {
  if (times == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto lock = LockTable();
  const auto port = platform::handles::FindPort(handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  *times = port->watch ? port->watch->times : COMMEDGETIMES{};
  return TRUE;
}
