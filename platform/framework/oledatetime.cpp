#include "framework/oledatetime.h"

#include <chrono>
#include <ctime>
#include <string>

#include "res/resources.h"
#include "win32/clock_seam.h"

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

bool IsValid(int year, int month, int day, int hour, int minute, int second) {
  return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
         second >= 0 && second <= 59;
}

// The fields as strftime wants them, weekday and day of year included, worked out
// from the calendar alone so that no time zone can shift them.
std::tm ToTm(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  const sys_days days{date};
  const sys_days newYear{std::chrono::year{year} / January / 1};
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_wday = static_cast<int>(weekday{days}.c_encoding());
  tm.tm_yday = static_cast<int>((days - newYear).count());
  tm.tm_isdst = -1;
  return tm;
}

}  // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime COleDateTime::GetCurrentTime() {
  const std::time_t now = platform::ReadClock().tv_sec;
  // localtime_r alone may keep a stale zone; tzset picks up a changed TZ as the
  // runtime's localtime would.
  tzset();
  std::tm local{};
  COleDateTime result;
  if (!localtime_r(&now, &local)) {
    result.m_status = invalid;
    return result;
  }
  result.SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec);
  return result;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (!IsValid(year, month, day, hour, minute, second)) {
    *this = COleDateTime();
    m_status = invalid;
    return 1;
  }
  m_status = valid;
  m_year = year;
  m_month = month;
  m_day = day;
  m_hour = hour;
  m_minute = minute;
  m_second = second;
  return 0;
}

CString COleDateTime::Format(const char* pattern) const {
  if (m_status != valid || !pattern || !*pattern) return CString();
  const std::tm tm = ToTm(m_year, m_month, m_day, m_hour, m_minute, m_second);
  // strftime gives 0 both for a result that does not fit and for an empty one;
  // a generous bound tells the two apart.
  for (std::size_t size = 256; size <= 65536; size *= 4) {
    std::string out(size, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), pattern, &tm);
    if (n > 0) {
      out.resize(n);
      return CString(out);
    }
  }
  return CString();
}

CString COleDateTime::Format(UINT formatId) const { return Format(res::FindString(formatId)); }
