/*
 * Reads the kernel's raw clock and its synchronisation status; the status comes through one
 * process-wide reader, guarded by a mutex, that can be swapped while the program runs.
 */
#include "win32/kernel_clock.h"

#include <sys/timex.h>

#include <ctime>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct StatusSeam {
  std::mutex mutex;
  ClockStatusReader reader;
};

StatusSeam& TheSeam() {
  static StatusSeam seam;
  return seam;
}

}  // namespace

std::int64_t ReadRawClock() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::optional<int> ReadClockStatus() {
  ClockStatusReader reader;
  {
    // Copied under the lock but called after it, so a reader may itself call SetClockStatusReader
    // without deadlock.
    std::lock_guard lock(TheSeam().mutex);
    reader = TheSeam().reader;
  }
  if (reader) return reader();
  timex status{};  // modes 0: only read
  if (::adjtimex(&status) == -1) return std::nullopt;
  return status.status;
}

ClockStatusReader SetClockStatusReader(ClockStatusReader reader) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().reader, std::move(reader));
}

bool ClockKeptByTimeService() {
  const std::optional<int> status = ReadClockStatus();
  // A status that cannot be read counts as not kept.
  return status && (*status & STA_UNSYNC) == 0;
}

}  // namespace platform
