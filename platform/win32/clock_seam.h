// The one place where the system clock is read and set. Tests replace them so
// that nothing depends on the real time and the real clock is never changed.
// The real setter, stepper and slewer make the call themselves; only when the
// system refuses it for want of the privilege (EPERM) do they ask the clock
// helper, which sets it for the members of its group. A replaced one never does.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>

#include "win32/clock_helper.h"

namespace platform {

using ClockReader = std::function<timespec()>;
// Returns 0 or an errno value.
using ClockSetter = std::function<int(const timespec&)>;
// Moves the clock by `offset` (positive: forward) from its own time at the
// moment the change is made. 0 or an errno value.
using ClockStepper = std::function<int(std::chrono::nanoseconds offset)>;
// Slews the clock by `delta` (positive: forward) without a step; the clock
// runs a little faster or slower until the change is made. 0 or an errno value.
using ClockSlewer = std::function<int(std::chrono::microseconds delta)>;

timespec ReadClock();
int SetClock(const timespec& when);
// The real stepper is one clock_adjtime call (ADJ_SETOFFSET), and the helper's
// request is the offset too: no time passed in reading the clock or starting
// the helper leaves the clock behind. With the stepper not replaced but the
// setter replaced, a step is the setter's: the reader's time moved by `offset`,
// so a test's own clock sees every change.
int StepClock(std::chrono::nanoseconds offset);
int SlewClock(std::chrono::microseconds delta);

// Replace the reader, setter, stepper or slewer; an empty function restores the
// real one. Each returns the previous function (empty when it was the real one).
ClockReader SetClockReader(ClockReader reader);
ClockSetter SetClockSetter(ClockSetter setter);
ClockStepper SetClockStepper(ClockStepper stepper);
ClockSlewer SetClockSlewer(ClockSlewer slewer);
// Replace the helper the real setter and slewer fall back on; returns the previous one.
ClockHelper SetClockHelper(ClockHelper helper);

}  // namespace platform
