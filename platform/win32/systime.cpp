#include "win32/systime.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "win32/clock_seam.h"
#include "win32/error.h"

namespace {

// Civil dates counted in days from 1970-01-01 in the proleptic Gregorian
// calendar, by 400-year eras (146097 days each) whose years start on 1 March,
// so that the leap day ends a year. Our own arithmetic: no time zone, no libc
// table, valid for every year the platform's records can hold.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);                  // 0..399
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;  // 0 = March
  const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool InRange(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour <= 23 && t.wMinute <= 59 &&
         t.wSecond <= 59 && t.wMilliseconds <= 999;
}

}  // namespace

void GetSystemTime(SYSTEMTIME* time) {
  if (time == nullptr) return;
  const timespec now = platform::ReadClock();
  const std::int64_t seconds = now.tv_sec;
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t secondOfDay = seconds - days * 86400;
  const Civil date = CivilFromDays(days);
  time->wYear = static_cast<WORD>(date.year);
  time->wMonth = static_cast<WORD>(date.month);
  time->wDay = static_cast<WORD>(date.day);
  const std::int64_t sinceSunday = days + 4;  // 1970-01-01 was a Thursday
  time->wDayOfWeek = static_cast<WORD>(sinceSunday - FloorDiv(sinceSunday, 7) * 7);
  time->wHour = static_cast<WORD>(secondOfDay / 3600);
  time->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
  time->wSecond = static_cast<WORD>(secondOfDay % 60);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
  if (time == nullptr || !InRange(*time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::int64_t days = DaysFromCivil(time->wYear, time->wMonth, time->wDay);
  timespec when{};
  when.tv_sec = static_cast<time_t>(days * 86400 + time->wHour * 3600 + time->wMinute * 60 +
                                    time->wSecond);
  when.tv_nsec = static_cast<long>(time->wMilliseconds) * 1000000L;
  const int err = platform::SetClock(when);
  if (err != 0) {
    SetLastError(err == EPERM ? ERROR_PRIVILEGE_NOT_HELD : ErrorFromErrno(err));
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
