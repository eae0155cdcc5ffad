// The kernel's clock calls and the system log, for the installed helper.
#include <pwd.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "settime/serve.h"
#include "settime/step_clock.h"
#include "settime/system_log.h"

namespace settime {
namespace {

std::string NameOf(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name;
}

}  // namespace

int StepRealtimeClock(std::chrono::nanoseconds offset) {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  // The kernel takes whole seconds (of either sign) and a part in [0, 1 s).
  std::int64_t seconds = offset.count() / kNsPerSecond;
  std::int64_t rest = offset.count() % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  timex change{};
  change.modes = ADJ_SETOFFSET | ADJ_NANO;
  change.time.tv_sec = static_cast<time_t>(seconds);
  change.time.tv_usec = static_cast<suseconds_t>(rest);  // nanoseconds, with ADJ_NANO
  return clock_adjtime(CLOCK_REALTIME, &change) == -1 ? errno : 0;
}

System RealSystem(SystemLog& log) {
  System system;
  system.now = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  };
  system.step = StepRealtimeClock;
  system.slew = [](const timeval& delta, timeval& left) {
    return adjtime(&delta, &left) == 0 ? 0 : errno;
  };
  // Who changed the clock matters to whoever audits logins: the private
  // authorisation log, as su and sudo use.
  system.log = [&log](int priority, const std::string& message) { return log.Send(priority, message); };
  system.uid = getuid();
  system.userName = NameOf(system.uid);
  return system;
}

}  // namespace settime
