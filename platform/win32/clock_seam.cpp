#include "win32/clock_seam.h"

#include <sys/time.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "settime/request.h"
#include "settime/step_clock.h"

namespace platform {
namespace {

struct Seam {
  std::mutex mutex;
  ClockReader reader;
  ClockSetter setter;
  ClockStepper stepper;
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
  // The helper takes only offsets: this one, from the real clock's time now,
  // lands on `when` however long the helper takes to start.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::chrono::nanoseconds offset = std::chrono::seconds{when.tv_sec - now.tv_sec} +
                                          std::chrono::nanoseconds{when.tv_nsec - now.tv_nsec};
  return RunClockHelper(TheHelper(), "step", settime::StepArgument(offset));
}

int StepClock(std::chrono::nanoseconds offset) {
  ClockStepper stepper;
  ClockSetter setter;
  {
    std::lock_guard lock(TheSeam().mutex);
    stepper = TheSeam().stepper;
    setter = TheSeam().setter;
  }
  if (stepper) return stepper(offset);
  if (setter) {
    const timespec when = settime::Moved(ReadClock(), offset);
    return setter(when);
  }
  const int err = settime::StepRealtimeClock(offset);
  if (err != EPERM) return err;
  return RunClockHelper(TheHelper(), "step", settime::StepArgument(offset));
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

ClockStepper SetClockStepper(ClockStepper stepper) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().stepper, std::move(stepper));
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
