// The kernel's calls that step the system clock and set its frequency,
// shared by the helper and the layer's in-process path.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace settime {

// Moves CLOCK_REALTIME by `offset` from its own time when the kernel makes
// the change (clock_adjtime, ADJ_SETOFFSET): however late the call, the step
// is the one asked. 0 or an errno value; needs CAP_SYS_TIME.
int StepRealtimeClock(std::chrono::nanoseconds offset);

// timex.freq's unit, ppm scaled by 2^16, to the nearest from thousandths of a ppm.
std::int64_t ScaledFrequency(std::int64_t milliPpm);

// Sets CLOCK_REALTIME's frequency (clock_adjtime, ADJ_FREQUENCY) to
// `milliPpm` thousandths of a ppm; positive runs the clock faster. Nothing
// else of the kernel's discipline is touched. 0 or an errno value; needs
// CAP_SYS_TIME.
int SetRealtimeFrequency(std::int64_t milliPpm);

// CLOCK_REALTIME's frequency now, in ppm (clock_adjtime changing nothing);
// nothing when the kernel will not say.
std::optional<double> RealtimeFrequency();

}  // namespace settime
