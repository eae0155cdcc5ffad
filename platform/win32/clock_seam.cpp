#include "win32/clock_seam.h"

#include <sys/time.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "settime/request.h"

namespace platform {
namespace {

struct Seam {
  std::mutex mutex;
  ClockReader reader;
  ClockSetter setter;
  ClockSlewer slewer;
  ClockHelper helper;
};

Seam& TheSeam() {
  static Seam seam;
  return seam;
}

ClockHelper TheHelper() {
  std::lock_guard lock(TheSeam().mutex);
  return TheSeam().helper;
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
  if (::clock_settime(CLOCK_REALTIME, &when) == 0) return 0;
  const int err = errno;
  if (err != EPERM) return err;
  return RunClockHelper(TheHelper(), "step", settime::StepArgument(when));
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
  if (::adjtime(&change, nullptr) == 0) return 0;
  const int err = errno;
  if (err != EPERM) return err;
  return RunClockHelper(TheHelper(), "slew", settime::SlewArgument(delta));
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

ClockHelper SetClockHelper(ClockHelper helper) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().helper, std::move(helper));
}

}  // namespace platform
