// The one place where the system clock is read and set. Tests replace both so
// that nothing depends on the real time and the real clock is never changed.
#pragma once

#include <ctime>
#include <functional>

namespace platform {

using ClockReader = std::function<timespec()>;
// Returns 0 or an errno value.
using ClockSetter = std::function<int(const timespec&)>;

timespec ReadClock();
int SetClock(const timespec& when);

// Replace the reader or setter; an empty function restores the real one.
// Each returns the previous function (empty when it was the real one).
ClockReader SetClockReader(ClockReader reader);
ClockSetter SetClockSetter(ClockSetter setter);

}  // namespace platform
