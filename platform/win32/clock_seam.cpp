#include "win32/clock_seam.h"

#include <sys/time.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct Seam {
  std::mutex mutex;
  ClockReader reader;
  ClockSetter setter;
  ClockSlewer slewer;
};

Seam& TheSeam() {
  static Seam seam;
  return seam;
}

}  // namespace

timespec ReadClock() {
  ClockReader reader;
  {
    std::lock_guard lock(TheSeam().mutex);
    reader = TheSeam().reader;
  }
  if (reader) return reader();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

int SetClock(const timespec& when) {
  ClockSetter setter;
  {
    std::lock_guard lock(TheSeam().mutex);
    setter = TheSeam().setter;
  }
  if (setter) return setter(when);
  if (::clock_settime(CLOCK_REALTIME, &when) != 0) return errno;
  return 0;
}

int SlewClock(std::chrono::microseconds delta) {
  ClockSlewer slewer;
  {
    std::lock_guard lock(TheSeam().mutex);
    slewer = TheSeam().slewer;
  }
  if (slewer) return slewer(delta);
  timeval change{};
  change.tv_sec = static_cast<time_t>(delta.count() / 1'000'000);
  change.tv_usec = static_cast<suseconds_t>(delta.count() % 1'000'000);
  if (::adjtime(&change, nullptr) != 0) return errno;
  return 0;
}

ClockReader SetClockReader(ClockReader reader) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().reader, std::move(reader));
}

ClockSetter SetClockSetter(ClockSetter setter) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().setter, std::move(setter));
}

ClockSlewer SetClockSlewer(ClockSlewer slewer) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().slewer, std::move(slewer));
}

}  // namespace platform
