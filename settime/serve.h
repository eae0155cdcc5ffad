// The helper's one job: carry out a checked request once, through the system's
// calls given here, and leave a record of it in the system log.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>

#include "settime/request.h"

namespace settime {

// The system as the helper sees it. RealSystem() gives the kernel's calls and
// syslog; tests give their own, so checks and records are seen without a
// clock being set.
struct System {
  std::function<timespec()> now;
  std::function<int(const timespec& when)> step;  // 0 or an errno value
  // 0 or an errno value; `left` receives the slew still to run before this one.
  std::function<int(const timeval& delta, timeval& left)> slew;
  std::function<void(int priority, const std::string& message)> log;
  uid_t uid = 0;         // the real user: who asked
  std::string userName;  // empty when the user has no name
};

System RealSystem();

// Steps or slews the clock once; returns the exit status for it. Every change
// and every refusal by the system is logged with the user and the times
// before and after; the cause of a failure also goes to `error`.
ExitStatus Serve(const Request& request, const System& system, std::string& error);

}  // namespace settime
