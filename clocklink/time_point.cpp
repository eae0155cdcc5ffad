/*
 * Converts between SYSTEMTIME's calendar fields and milliseconds since 1970 in UTC, applying no
 * time zone; the weekday is ignored on the way in and worked out on the way back.
 */
#include "clocklink/time_point.h"

TimePoint ToTimePoint(const SYSTEMTIME& t) {
  using namespace std::chrono;
  const sys_days date = year_month_day{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
  return date + hours{t.wHour} + minutes{t.wMinute} + seconds{t.wSecond} + milliseconds{t.wMilliseconds};
}

SYSTEMTIME FromTimePoint(TimePoint when) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so one millisecond before 1970 becomes 31 December 1969,
  // 23:59:59.999, instead of a negative time of day.
  const sys_days date = floor<days>(when);
  const year_month_day ymd{date};
  const hh_mm_ss timeOfDay{when - date};
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  t.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  t.wDayOfWeek = static_cast<WORD>(weekday{date}.c_encoding());
  t.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  t.wHour = static_cast<WORD>(timeOfDay.hours().count());
  t.wMinute = static_cast<WORD>(timeOfDay.minutes().count());
  t.wSecond = static_cast<WORD>(timeOfDay.seconds().count());
  t.wMilliseconds = static_cast<WORD>(timeOfDay.subseconds().count());
  return t;
}
