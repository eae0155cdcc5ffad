// The one call that steps the system clock, shared by the helper and the
// layer's in-process path.
#pragma once

#include <chrono>

namespace settime {

// Moves CLOCK_REALTIME by `offset` from its own time when the kernel makes
// the change (clock_adjtime, ADJ_SETOFFSET): however late the call, the step
// is the one asked. 0 or an errno value; needs CAP_SYS_TIME.
int StepRealtimeClock(std::chrono::nanoseconds offset);

}  // namespace settime
