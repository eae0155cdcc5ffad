#include "clocklink/time_service.h"

#include <optional>

#include "win32/kernel_clock.h"
#include "win32/timedate.h"

// timedated knows the services as people run them, and says so from the
// moment one is enabled, before it has synchronised anything, and no longer
// once it has stopped. The kernel's flag is what is left without it: it clears
// only after a service's first adjustment and stays clear for hours after the
// service has gone.
bool OtherTimeServiceKeepsClock() {
  if (const std::optional<bool> ntp = platform::ReadTimedateNtp()) return *ntp;
  return platform::ClockKeptByTimeService();
}
