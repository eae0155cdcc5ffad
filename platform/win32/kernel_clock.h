// What the kernel tells about its clock besides the time of day: a count that
// nobody can step or slew, and whether a time service is disciplining the
// clock. The status is read through a replaceable reader, so that tests can
// show any state the kernel might be in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// Nanoseconds of CLOCK_MONOTONIC_RAW: untouched by steps and slews of the
// system clock, and by a time daemon's frequency corrections.
std::int64_t ReadRawClock();

// The kernel's clock-discipline status word (adjtimex with no change: the
// STA_* bits); empty when the kernel will not say.
using ClockStatusReader = std::function<std::optional<int>()>;
std::optional<int> ReadClockStatus();
// An empty function restores the real reader; gives the previous one.
ClockStatusReader SetClockStatusReader(ClockStatusReader reader);

// True when something other than this program keeps the system clock: the
// kernel reports it synchronised. Only a time service (systemd-timesyncd,
// chronyd, ntpd) clears the kernel's "unsynchronised" flag, and a step, ours
// included, sets it again; timedatectl's "System clock synchronized" is the
// same flag.
bool ClockKeptByTimeService();

}  // namespace platform
