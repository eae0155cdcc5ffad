// The one place where the system clock is read and set. Tests replace them so
// that nothing depends on the real time and the real clock is never changed.
// A process that holds CAP_SYS_TIME (the sync unit, run as root) changes the
// clock itself, exactly as the clock helper does (settime::Serve: the clock's
// lock, the one rule, the record in the system log first); any other asks the
// helper, which sets it for the members of its group. A replaced setter,
// stepper, slewer or frequency setter stands in for the kernel's call in that
// same sequence, and never runs the helper.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "win32/clock_helper.h"

namespace platform {

using ClockReader = std::function<timespec()>;
// Returns 0 or an errno value.
using ClockSetter = std::function<int(const timespec&)>;
// Sends one record of a change to the system log: 0 once taken, else an errno value.
using AuditLog = std::function<int(int priority, const std::string& message)>;
// Moves the clock by `offset` (positive: forward) from its own time at the
// moment the change is made. 0 or an errno value.
using ClockStepper = std::function<int(std::chrono::nanoseconds offset)>;
// Slews the clock by `delta` (positive: forward) without a step; the clock
// runs a little faster or slower until the change is made. 0 or an errno value.
using ClockSlewer = std::function<int(std::chrono::microseconds delta)>;
// The kernel's frequency for the clock, in ppm (positive: it runs faster);
// nothing when the kernel will not say.
using FrequencyReader = std::function<std::optional<double>()>;
// Sets that frequency, in ppm, to the thousandth. 0 or an errno value.
using FrequencySetter = std::function<int(double ppm)>;

timespec ReadClock();
// Each of these returns 0 or an errno value: EINVAL for a change the rule
// refuses (settime::Target), EACCES when its record or the clock's lock could
// not be had (the cause then goes to standard error), else the call's own.
int SetClock(const timespec& when);
// The real stepper is one clock_adjtime call (ADJ_SETOFFSET), and the helper's
// request is the offset too: no time passed in reading the clock or starting
// the helper leaves the clock behind. With the stepper not replaced but the
// setter replaced, a step is the setter's: the reader's time moved by `offset`,
// so a test's own clock sees every change.
int StepClock(std::chrono::nanoseconds offset);
int SlewClock(std::chrono::microseconds delta);

// The kernel's frequency for CLOCK_REALTIME in ppm (timex.freq, scaled by
// 2^16, read without a change); nothing when the kernel will not say.
std::optional<double> ReadClockFrequency();
// Sets it (clock_adjtime, ADJ_FREQUENCY) to `ppm` rounded to the thousandth,
// as the helper's request carries it; the kernel keeps it until it is set
// again or the machine restarts. EINVAL for a value that is not finite or
// beyond 500 ppm either side, else as SetClock. Through the same lock, rule
// and record as every change; the helper's request "freq" where this process
// lacks the right.
int SetClockFrequency(double ppm);

// Replace the reader, setter, stepper, slewer or the frequency's reader or
// setter; an empty function restores the real one. Each returns the previous
// function (empty when it was the real one).
ClockReader SetClockReader(ClockReader reader);
ClockSetter SetClockSetter(ClockSetter setter);
ClockStepper SetClockStepper(ClockStepper stepper);
ClockSlewer SetClockSlewer(ClockSlewer slewer);
FrequencyReader SetClockFrequencyReader(FrequencyReader reader);
FrequencySetter SetClockFrequencySetter(FrequencySetter setter);
// Replace the helper the real setter and slewer fall back on; returns the previous one.
ClockHelper SetClockHelper(ClockHelper helper);
// Replace where this process's changes are recorded: the system log when
// empty, except for a change made through a replaced setter, stepper, slewer
// or frequency setter, which is no change of the system's clock and goes
// unrecorded. Gives the previous one.
AuditLog SetAuditLog(AuditLog log);
// Replace the path of the clock's lock for this process's changes (settime::kLockPath
// and its fallback when empty). Gives the previous one.
std::string SetClockLockPath(std::string path);

}  // namespace platform
