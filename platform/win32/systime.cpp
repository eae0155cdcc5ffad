#include "win32/systime.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>

#include "settime/request.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/work_cancel.h"

namespace {

using namespace std::chrono;

// The Gregorian calendar of std::chrono: no time zone, no libc table, and it
// covers every year the platform's record can hold.
year_month_day DateOf(const SYSTEMTIME& t) {
  return year{t.wYear} / month{t.wMonth} / day{t.wDay};
}

// The fields make a time at all; whether the clock may be set to it is the
// rule's (settime::Target).
bool IsTime(const SYSTEMTIME& t) {
  return DateOf(t).ok() && t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

SYSTEMTIME ToSystemTime(const timespec& at) {
  const sys_time<milliseconds> when =
      sys_seconds{seconds{at.tv_sec}} + duration_cast<milliseconds>(nanoseconds{at.tv_nsec});
  const sys_days date = floor<days>(when);
  const year_month_day ymd{date};
  const hh_mm_ss timeOfDay{when - date};
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  time.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  time.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  time.wDayOfWeek = static_cast<WORD>(weekday{date}.c_encoding());
  time.wHour = static_cast<WORD>(timeOfDay.hours().count());
  time.wMinute = static_cast<WORD>(timeOfDay.minutes().count());
  time.wSecond = static_cast<WORD>(timeOfDay.seconds().count());
  time.wMilliseconds = static_cast<WORD>(timeOfDay.subseconds().count());
  return time;
}

// The time the clock would reach by `request` from its time now, when the rule
// allows the change; checked before anything is done or printed, so that a
// dry run refuses what the real change would.
std::optional<timespec> Allowed(const settime::Request& request) {
  return settime::Target(request, platform::ReadClock());
}

settime::Request StepRequest(std::int64_t offsetNs) {
  settime::Request request;
  request.kind = settime::Request::Kind::kStep;
  request.offset = nanoseconds{offsetNs};
  return request;
}

void SetErrorFrom(int err) {
  SetLastError(err == EPERM ? ERROR_PRIVILEGE_NOT_HELD : ErrorFromErrno(err));
}

// A change of the clock by work that can be called off is made under its
// gate, so that none follows the call (0, ECANCELED, or the change's own result).
int Gated(const std::function<int()>& change) {
  platform::WorkCanceller* canceller = platform::ThreadCanceller();
  if (canceller == nullptr) return change();
  int result = ECANCELED;
  canceller->RunUnlessCancelled([&] { result = change(); });
  return result;
}

void PrintDryRun(const char* what, std::int64_t offsetNs, const SYSTEMTIME& t) {
  // The magnitude from the unsigned count: negating the most negative one would overflow.
  const std::uint64_t count = static_cast<std::uint64_t>(offsetNs);
  const std::uint64_t us = (offsetNs < 0 ? 0 - count : count) / 1000;
  std::fprintf(stderr,
               "dry run: would %s the clock by %c%lld.%06lld s, to %04u-%02u-%02u %02u:%02u:%02u.%03u UTC\n",
               what, offsetNs < 0 ? '-' : '+', static_cast<long long>(us / 1'000'000),
               static_cast<long long>(us % 1'000'000), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond, t.wMilliseconds);
}

}  // namespace

bool DryRunAsked() {
  const char* value = std::getenv("HORALINK_DRY_RUN");
  return value && std::strcmp(value, "1") == 0;
}

void GetSystemTime(SYSTEMTIME* time) {
  if (time == nullptr) return;
  *time = ToSystemTime(platform::ReadClock());
}

BOOL StepSystemTime(std::int64_t offsetNs, SYSTEMTIME* timeSet) {
  const std::optional<timespec> target = Allowed(StepRequest(offsetNs));
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME when = ToSystemTime(*target);
  const int err = Gated([&] {
    if (!DryRunAsked()) return platform::StepClock(nanoseconds{offsetNs});
    PrintDryRun("step", offsetNs, when);
    return 0;
  });
  if (err != 0) {
    SetErrorFrom(err);
    return FALSE;
  }
  if (timeSet != nullptr) *timeSet = when;
  return TRUE;
}

BOOL SlewSystemTime(std::int64_t offsetNs, SYSTEMTIME* timeSet) {
  // To the nearest microsecond, the finest a slew takes; the halves added
  // without overflow at either end of the range.
  const std::int64_t us = offsetNs / 1000 + (offsetNs % 1000 >= 500 ? 1 : offsetNs % 1000 <= -500 ? -1 : 0);
  settime::Request request;
  request.kind = settime::Request::Kind::kSlew;
  request.delta = microseconds{us};
  const std::optional<timespec> reached = Allowed(request);
  // The time shown is the clock moved by the offset asked, to the nanosecond.
  const std::optional<timespec> target = reached ? settime::Moved(platform::ReadClock(), nanoseconds{offsetNs})
                                                 : std::nullopt;
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME when = ToSystemTime(*target);
  const int err = Gated([&] {
    if (!DryRunAsked()) return platform::SlewClock(microseconds{us});
    PrintDryRun("slew", offsetNs, when);
    return 0;
  });
  if (err != 0) {
    SetErrorFrom(err);
    return FALSE;
  }
  if (timeSet != nullptr) *timeSet = when;
  return TRUE;
}

BOOL SetSystemClockFrequency(double ppm) {
  const std::optional<std::int64_t> milliPpm = settime::FrequencyMilliPpm(ppm);
  if (!milliPpm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int err = Gated([&] {
    if (!DryRunAsked()) return platform::SetClockFrequency(ppm);
    std::fprintf(stderr, "dry run: would set the clock's frequency to %s ppm\n",
                 settime::FrequencyArgument(*milliPpm).c_str());
    return 0;
  });
  if (err != 0) {
    SetErrorFrom(err);
    return FALSE;
  }
  return TRUE;
}

BOOL GetSystemClockFrequency(double* ppm) {
  const std::optional<double> now = platform::ReadClockFrequency();
  if (ppm == nullptr || !now) {
    SetLastError(ppm == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *ppm = *now;
  return TRUE;
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
  if (time == nullptr || !IsTime(*time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const sys_seconds when = sys_days{DateOf(*time)} + hours{time->wHour} +
                           minutes{time->wMinute} + seconds{time->wSecond};
  settime::Request request;
  request.kind = settime::Request::Kind::kSet;
  request.at.tv_sec = static_cast<time_t>(when.time_since_epoch().count());
  request.at.tv_nsec = static_cast<long>(time->wMilliseconds) * 1000000L;
  if (!Allowed(request)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int err = Gated([&] {
    if (!DryRunAsked()) return platform::SetClock(request.at);
    std::fprintf(stderr, "dry run: would set the clock to %04u-%02u-%02u %02u:%02u:%02u.%03u UTC\n",
                 time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond,
                 time->wMilliseconds);
    return 0;
  });
  if (err != 0) {
    SetErrorFrom(err);
    return FALSE;
  }
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  // A signal does not cut the pause short; calling the thread's work off does.
  platform::PauseFor(std::int64_t{milliseconds} * 1'000'000);
}
