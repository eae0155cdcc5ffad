// The kernel's clock calls and the system log, for the installed helper.
#include <pwd.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "settime/serve.h"
#include "settime/step_clock.h"
#include "settime/system_log.h"

namespace settime {
namespace {

std::string LookUpName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name;
}

}  // namespace

std::string UserName(uid_t uid, std::chrono::milliseconds limit) {
  // The lookup may ask a directory service that never answers: it runs on a
  // thread of its own, left behind when it is late (the process ends soon).
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    std::string name;
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, uid] {
      std::string name = LookUpName(uid);
      const std::lock_guard lock(shared->mutex);
      shared->name = std::move(name);
      shared->ready = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, limit, [&] { return shared->ready; })) return {};
  return shared->name;
}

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

std::int64_t ScaledFrequency(std::int64_t milliPpm) {
  // Within the rule's range the product is far from overflowing 64 bits.
  const std::int64_t twice = milliPpm * 65536 * 2;
  return (twice + (twice < 0 ? -1000 : 1000)) / 2000;
}

int SetRealtimeFrequency(std::int64_t milliPpm) {
  timex change{};
  change.modes = ADJ_FREQUENCY;
  change.freq = static_cast<decltype(change.freq)>(ScaledFrequency(milliPpm));
  return clock_adjtime(CLOCK_REALTIME, &change) == -1 ? errno : 0;
}

std::optional<double> RealtimeFrequency() {
  timex status{};  // modes 0: only read
  if (clock_adjtime(CLOCK_REALTIME, &status) == -1) return std::nullopt;
  return static_cast<double>(status.freq) / 65536.0;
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
  // The caller hears that the change is made even if it stops waiting
  // before the outcome is recorded (clock_helper.cpp reads it).
  system.made = [] {
    static constexpr char kMade[] = "set\n";
    if (::write(STDOUT_FILENO, kMade, sizeof kMade - 1) < 0) {
      // No one to tell: the exit status says it all the same.
    }
  };
  system.set = [](const timespec& at) { return clock_settime(CLOCK_REALTIME, &at) == 0 ? 0 : errno; };
  system.frequency = SetRealtimeFrequency;
  system.frequencyNow = RealtimeFrequency;
  // Who changed the clock matters to whoever audits logins: the private
  // authorisation log, as su and sudo use.
  system.log = [&log](int priority, const std::string& message) { return log.Send(priority, message); };
  system.uid = getuid();
  system.userName = UserName(system.uid);
  return system;
}

}  // namespace settime
