#include "win32/systime.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "settime/request.h"
#include "win32/clock_seam.h"
#include "win32/error.h"

namespace {

using namespace std::chrono;

// The Gregorian calendar of std::chrono: no time zone, no libc table, and it
// covers every year the platform's record can hold.
year_month_day DateOf(const SYSTEMTIME& t) {
  return year{t.wYear} / month{t.wMonth} / day{t.wDay};
}

bool InRange(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && DateOf(t).ok() && t.wHour <= 23 &&
         t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

// HORALINK_DRY_RUN=1: the whole cycle for a demonstration, the clock untouched.
bool DryRun() {
  const char* value = std::getenv("HORALINK_DRY_RUN");
  return value && std::strcmp(value, "1") == 0;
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

// `at` moved by `offsetNs`; false when the result leaves the record's years.
bool Moved(const timespec& at, std::int64_t offsetNs, timespec& moved) {
  moved = settime::Moved(at, nanoseconds{offsetNs});
  constexpr sys_seconds kFirst = sys_days{year{1601} / 1 / 1};
  constexpr sys_seconds kEnd = sys_days{year{30828} / 1 / 1};
  return moved.tv_sec >= kFirst.time_since_epoch().count() && moved.tv_sec < kEnd.time_since_epoch().count();
}

void SetErrorFrom(int err) {
  SetLastError(err == EPERM ? ERROR_PRIVILEGE_NOT_HELD : ErrorFromErrno(err));
}

void PrintDryRun(const char* what, std::int64_t offsetNs, const SYSTEMTIME& t) {
  const std::int64_t us = (offsetNs < 0 ? -offsetNs : offsetNs) / 1000;
  std::fprintf(stderr,
               "dry run: would %s the clock by %c%lld.%06lld s, to %04u-%02u-%02u %02u:%02u:%02u.%03u UTC\n",
               what, offsetNs < 0 ? '-' : '+', static_cast<long long>(us / 1'000'000),
               static_cast<long long>(us % 1'000'000), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond, t.wMilliseconds);
}

}  // namespace

void GetSystemTime(SYSTEMTIME* time) {
  if (time == nullptr) return;
  *time = ToSystemTime(platform::ReadClock());
}

BOOL StepSystemTime(std::int64_t offsetNs, SYSTEMTIME* timeSet) {
  timespec target{};
  if (!Moved(platform::ReadClock(), offsetNs, target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME when = ToSystemTime(target);
  if (DryRun()) {
    PrintDryRun("step", offsetNs, when);
  } else if (const int err = platform::StepClock(nanoseconds{offsetNs}); err != 0) {
    SetErrorFrom(err);
    return FALSE;
  }
  if (timeSet != nullptr) *timeSet = when;
  return TRUE;
}

BOOL SlewSystemTime(std::int64_t offsetNs, SYSTEMTIME* timeSet) {
  timespec target{};
  if (!Moved(platform::ReadClock(), offsetNs, target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME when = ToSystemTime(target);
  // To the nearest microsecond, the finest a slew takes.
  const std::int64_t us = (offsetNs + (offsetNs < 0 ? -500 : 500)) / 1000;
  if (DryRun()) {
    PrintDryRun("slew", offsetNs, when);
  } else if (const int err = platform::SlewClock(microseconds{us}); err != 0) {
    SetErrorFrom(err);
    return FALSE;
  }
  if (timeSet != nullptr) *timeSet = when;
  return TRUE;
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
  if (time == nullptr || !InRange(*time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const sys_seconds when = sys_days{DateOf(*time)} + hours{time->wHour} +
                           minutes{time->wMinute} + seconds{time->wSecond};
  if (DryRun()) {
    std::fprintf(stderr, "dry run: would set the clock to %04u-%02u-%02u %02u:%02u:%02u.%03u UTC\n",
                 time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond,
                 time->wMilliseconds);
    return TRUE;
  }
  timespec set{};
  set.tv_sec = static_cast<time_t>(when.time_since_epoch().count());
  set.tv_nsec = static_cast<long>(time->wMilliseconds) * 1000000L;
  if (const int err = platform::SetClock(set); err != 0) {
    SetErrorFrom(err);
    return FALSE;
  }
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  timespec left{};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal must not cut the pause short: go on with what is left.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
