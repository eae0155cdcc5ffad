// The helper's one job: carry out a checked request once, through the system's
// calls given here, with a record of it in the system log before and after.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <span>
#include <string>

#include "settime/request.h"

namespace settime {

class SystemLog;

// The system as the helper sees it. RealSystem() gives the kernel's calls and
// the system log; tests give their own, so checks and records are seen without
// a clock being set.
struct System {
  std::function<timespec()> now;
  // Moves the clock by `offset` from its own time: 0 or an errno value.
  std::function<int(std::chrono::nanoseconds offset)> step;
  // 0 or an errno value; `left` receives the slew still to run before this one.
  std::function<int(const timeval& delta, timeval& left)> slew;
  // Sends one record: 0 once the log has it, else an errno value.
  std::function<int(int priority, const std::string& message)> log;
  uid_t uid = 0;         // the real user: who asked
  std::string userName;  // empty when the user has no name
};

// The kernel's calls, and `log` for the records (it must outlive the result).
System RealSystem(SystemLog& log);

// Steps or slews the clock once; returns the exit status for it. The request,
// with who made it and the time before, is recorded first: when that record
// cannot be sent nothing is changed (kSystemError). The outcome follows, with
// the times before and after. The cause of a failure also goes to `error`.
ExitStatus Serve(const Request& request, const System& system, std::string& error);

// Records, at a low priority, that the arguments `args` were no request.
void RecordUsageError(std::span<const char* const> args, const System& system);

}  // namespace settime
