// The feed's loop: a reading handed to the daemon once, or one every so many
// seconds until SIGTERM or SIGINT. What a reading is, and where it goes, is the
// caller's; this holds only the timing and the signals.
#pragma once

#include <functional>

namespace feed {

// Calls `feedOnce` once when `everySeconds` is 0; otherwise every
// `everySeconds` from the start of the last call until SIGTERM or SIGINT.
// The signals wait while a call is under way, so a port it opens is always
// closed when the loop ends. `feedOnce(report)` returns whether the sample went
// out; `report` asks it to print a good one: every failure is reported, and of
// the good ones only the first after a start or a failure, so that months of
// feeding leave a short log. True when the one call succeeded, or when the
// loop ended by a signal.
bool RunFeedLoop(int everySeconds, const std::function<bool(bool report)>& feedOnce);

}  // namespace feed
