#include "win32/clock_seam.h"

#include <linux/capability.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "settime/request.h"
#include "settime/serve.h"
#include "settime/step_clock.h"
#include "settime/system_log.h"

// glibc's wrapper of the system call; its declaration is libcap's.
extern "C" int capget(cap_user_header_t header, cap_user_data_t data);

namespace platform {
namespace {

struct Seam {
  std::mutex mutex;
  ClockReader reader;
  ClockSetter setter;
  ClockStepper stepper;
  ClockSlewer slewer;
  FrequencyReader frequencyReader;
  FrequencySetter frequencySetter;
  ClockHelper helper;
  AuditLog log;
  std::string lockPath;
};

Seam& TheSeam() {
  static Seam seam;
  return seam;
}

ClockHelper TheHelper() {
  std::lock_guard lock(TheSeam().mutex);
  return TheSeam().helper;
}

// Whether this process may change the clock itself. Asked before anything is
// recorded, so that a process without the right goes to the helper with no
// record of an attempt that could not be made.
bool HoldsTheClockRight() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (capget(&header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

// The seam as it stands when a change begins.
struct Snapshot {
  ClockSetter setter;
  ClockStepper stepper;
  ClockSlewer slewer;
  FrequencySetter frequencySetter;
  AuditLog log;
  std::string lockPath;
  // Whether a replaced function stands in for the kernel's call that `kind` makes.
  bool Replaced(settime::Request::Kind kind) const {
    switch (kind) {
      case settime::Request::Kind::kSlew:
        return static_cast<bool>(slewer);
      case settime::Request::Kind::kSet:
        return static_cast<bool>(setter);
      case settime::Request::Kind::kFrequency:
        return static_cast<bool>(frequencySetter);
      case settime::Request::Kind::kStep:
        break;
    }
    return stepper || setter;
  }
  bool Here(settime::Request::Kind kind) const { return Replaced(kind) || HoldsTheClockRight(); }
};

Snapshot Take() {
  std::lock_guard lock(TheSeam().mutex);
  const Seam& seam = TheSeam();
  return {seam.setter, seam.stepper, seam.slewer, seam.frequencySetter, seam.log, seam.lockPath};
}

// The change made here, through settime::Serve as the helper makes it: the
// kernel's calls, or the replaced ones standing in for them.
int ChangeHere(const settime::Request& request, const Snapshot& seam) {
  settime::System system;
  system.now = ReadClock;
  system.step = [&seam](std::chrono::nanoseconds offset) {
    if (seam.stepper) return seam.stepper(offset);
    if (seam.setter) {
      const std::optional<timespec> when = settime::Moved(ReadClock(), offset);
      return when ? seam.setter(*when) : EINVAL;
    }
    return settime::StepRealtimeClock(offset);
  };
  system.slew = [&seam](const timeval& delta, timeval& left) {
    if (seam.slewer) {
      left = timeval{};
      return seam.slewer(std::chrono::seconds{delta.tv_sec} + std::chrono::microseconds{delta.tv_usec});
    }
    return ::adjtime(&delta, &left) == 0 ? 0 : errno;
  };
  system.set = [&seam](const timespec& at) {
    if (seam.setter) return seam.setter(at);
    return ::clock_settime(CLOCK_REALTIME, &at) == 0 ? 0 : errno;
  };
  system.frequency = [&seam](std::int64_t milliPpm) {
    if (seam.frequencySetter) return seam.frequencySetter(static_cast<double>(milliPpm) / 1000.0);
    return settime::SetRealtimeFrequency(milliPpm);
  };
  system.frequencyNow = ReadClockFrequency;
  std::optional<settime::SystemLog> systemLog;
  if (seam.log) {
    system.log = seam.log;
  } else if (seam.Replaced(request.kind)) {
    system.log = [](int, const std::string&) { return 0; };
  } else {
    systemLog.emplace(settime::SystemLog::Open());
    system.log = [&systemLog](int priority, const std::string& message) {
      return systemLog->Send(priority, message);
    };
  }
  system.uid = ::getuid();
  system.userName = settime::UserName(system.uid);
  if (!seam.lockPath.empty()) {
    system.lockPath = seam.lockPath;
    system.lockFallback.clear();
  }
  std::string error;
  int cause = 0;
  const settime::ExitStatus status = settime::Serve(request, system, error, &cause);
  // The call's own refusal is the caller's to report; a change refused by the
  // rule, the log or the lock says why here, as the helper does.
  if (status == settime::kBadRequest || (status == settime::kSystemError && cause == EACCES)) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
  }
  return cause;
}

}  // namespace

timespec ReadClock() {
  ClockReader reader;
  {
    std::lock_guard lock(TheSeam().mutex);
    reader = TheSeam().reader;
  }
  if (reader) return reader();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

int SetClock(const timespec& when) {
  const Snapshot seam = Take();
  settime::Request request;
  request.kind = settime::Request::Kind::kSet;
  request.at = when;
  if (!settime::Target(request, ReadClock())) return EINVAL;
  if (seam.Here(request.kind)) return ChangeHere(request, seam);
  // The helper takes only offsets: this one, from the clock's time now,
  // lands on `when` however long the helper takes to start. Both times are
  // within the years checked above, so the difference cannot overflow.
  const timespec now = ReadClock();
  const std::chrono::nanoseconds offset = std::chrono::seconds{when.tv_sec - now.tv_sec} +
                                          std::chrono::nanoseconds{when.tv_nsec - now.tv_nsec};
  return RunClockHelper(TheHelper(), "step", settime::StepArgument(offset));
}

int StepClock(std::chrono::nanoseconds offset) {
  const Snapshot seam = Take();
  settime::Request request;
  request.kind = settime::Request::Kind::kStep;
  request.offset = offset;
  if (seam.Here(request.kind)) return ChangeHere(request, seam);
  return RunClockHelper(TheHelper(), "step", settime::StepArgument(offset));
}

int SlewClock(std::chrono::microseconds delta) {
  const Snapshot seam = Take();
  settime::Request request;
  request.kind = settime::Request::Kind::kSlew;
  request.delta = delta;
  if (seam.Here(request.kind)) return ChangeHere(request, seam);
  return RunClockHelper(TheHelper(), "slew", settime::SlewArgument(delta));
}

std::optional<double> ReadClockFrequency() {
  FrequencyReader reader;
  {
    std::lock_guard lock(TheSeam().mutex);
    reader = TheSeam().frequencyReader;
  }
  if (reader) return reader();
  return settime::RealtimeFrequency();
}

int SetClockFrequency(double ppm) {
  const std::optional<std::int64_t> milliPpm = settime::FrequencyMilliPpm(ppm);
  if (!milliPpm) return EINVAL;
  const Snapshot seam = Take();
  settime::Request request;
  request.kind = settime::Request::Kind::kFrequency;
  request.frequencyMilliPpm = *milliPpm;
  if (seam.Here(request.kind)) return ChangeHere(request, seam);
  return RunClockHelper(TheHelper(), "freq", settime::FrequencyArgument(*milliPpm));
}

ClockReader SetClockReader(ClockReader reader) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().reader, std::move(reader));
}

ClockSetter SetClockSetter(ClockSetter setter) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().setter, std::move(setter));
}

ClockStepper SetClockStepper(ClockStepper stepper) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().stepper, std::move(stepper));
}

ClockSlewer SetClockSlewer(ClockSlewer slewer) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().slewer, std::move(slewer));
}

FrequencyReader SetClockFrequencyReader(FrequencyReader reader) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().frequencyReader, std::move(reader));
}

FrequencySetter SetClockFrequencySetter(FrequencySetter setter) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().frequencySetter, std::move(setter));
}

ClockHelper SetClockHelper(ClockHelper helper) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().helper, std::move(helper));
}

AuditLog SetAuditLog(AuditLog log) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().log, std::move(log));
}

std::string SetClockLockPath(std::string path) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().lockPath, std::move(path));
}

}  // namespace platform
