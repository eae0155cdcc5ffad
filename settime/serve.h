// The one way the clock is changed, by the helper and by a process that holds
// the right itself: a checked request carried out once, through the system's
// calls given here, under the clock's lock, with a record of it in the system
// log before and after.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "settime/clock_lock.h"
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
  // Sets the clock to a time: 0 or an errno value (the layer's kSet only).
  std::function<int(const timespec& at)> set;
  // Sets the kernel's frequency for the clock, in thousandths of a ppm: 0 or
  // an errno value. Empty: a frequency is refused (EINVAL).
  std::function<int(std::int64_t milliPpm)> frequency;
  // The kernel's frequency before a change of it, in ppm, for the record;
  // empty, or nothing, when it will not say.
  std::function<std::optional<double>()> frequencyNow;
  // Told once the change is made, before its outcome is recorded (may be empty).
  std::function<void()> made;
  // Sends one record: 0 once the log has it, else an errno value.
  std::function<int(int priority, const std::string& message)> log;
  uid_t uid = 0;         // the real user: who asked
  std::string userName;  // empty when the user has no name
  // The lock held across reading, checking and changing (clock_lock.h).
  std::string lockPath = kLockPath;
  std::string lockFallback = kLockFallback;
  std::chrono::milliseconds lockWait = kLockWait;
};

// The kernel's calls, and `log` for the records (it must outlive the result).
System RealSystem(SystemLog& log);

// The name of user `uid`, empty when it has none or the lookup (NSS: LDAP,
// a directory service) takes longer than `limit`.
std::string UserName(uid_t uid, std::chrono::milliseconds limit = kNameLookupLimit);

// Steps, slews or sets the clock (or its frequency) once; returns the exit status for it. The
// clock's lock is taken first, and held until the outcome is recorded: a lock
// that cannot be had within system.lockWait changes nothing (kSystemError).
// Under it the clock is read and the request checked (Target): a refused one
// is recorded as such and changes nothing (kBadRequest). The request, with
// who made it and the time before, is recorded next: when that record cannot
// be sent nothing is changed (kSystemError). The outcome follows, with the
// times before and after. The cause of a failure also goes to `error`, and
// its errno to `cause` when given (EINVAL refused, EACCES unrecorded or
// unlocked, else the system call's).
ExitStatus Serve(const Request& request, const System& system, std::string& error, int* cause = nullptr);

// Records, at a low priority, that the arguments `args` were no request.
void RecordUsageError(std::span<const char* const> args, const System& system);

}  // namespace settime
