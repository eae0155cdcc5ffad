// The privileged helper (horalink-settime) that sets the clock for programs
// the kernel refuses: found beside the running program or where the installed
// tree keeps it, run with an empty environment and waited for, within a limit.
#pragma once

#include <chrono>
#include <string>

#include "settime/request.h"

namespace platform {

struct ClockHelper {
  std::string path;  // absolute; empty: the installed helper (DefaultClockHelperPath)
  std::chrono::milliseconds limit = settime::kCallerLimit;
};

// The helper beside the running program (a build tree; the desktop program's
// own folder), else the one in lib/horalink/ beside the program's bin/.
std::string DefaultClockHelperPath();

// Why the helper at `path` could not be started (posix_spawn's `spawnError`),
// and what would help: joining its group, unless CAP_SYS_TIME is out of the
// bounding set, where the kernel refuses the helper to members and root alike.
std::string CannotRunClockHelper(const std::string& path, int spawnError, bool timeInBoundingSet);

// Runs the helper with one request ("step" or "slew" and its offset, or
// "freq" and the kernel's frequency; the helper takes steps that keep the
// clock in 2000-2099, slews up to 0.5 s and frequencies up to 500 ppm,
// settime/request.h). Returns 0 or an errno value: EPERM when the helper cannot
// be run (missing, the user is not in its group, or CAP_SYS_TIME is out of the
// bounding set) or the system refused it the privilege, EINVAL for a request it
// refused, EIO when it could not record the request first or failed otherwise,
// ETIMEDOUT when it was stopped at the limit. The limit is above the longest
// the helper can take (settime::kHelperWorstCase), and a helper that said it
// made the change before it was stopped, or whose status was lost, gives 0:
// a change made is never reported as failed. Causes go to standard error.
int RunClockHelper(const ClockHelper& helper, const char* verb, const std::string& argument);

}  // namespace platform
