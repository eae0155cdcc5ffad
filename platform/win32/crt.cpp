/*
 * Stands in for a few C runtime calls: date text and number parsing are done by hand, the current
 * time comes from platform::ReadClock, and the zone calls pass straight through to the C library's
 * own globals.
 */
#include "win32/crt.h"

#include <time.h>

#include <cctype>
#include <climits>
#include <cstdio>

#include "win32/clock_seam.h"

namespace crt {

const char* asctime(const std::tm* time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Holds 25 characters and the terminator. Each thread has its own, so a result lasts until the
  // same thread's next call.
  static thread_local char buffer[26];
  if (!time || time->tm_wday < 0 || time->tm_wday > 6 || time->tm_mon < 0 || time->tm_mon > 11)
    return nullptr;
  const long year = 1900L + time->tm_year;
  if (year < 0 || year > 9999) return nullptr;
  // The remainders hold an oversized field to two digits: a tm_mday of 109 prints as 09.
  std::snprintf(buffer, sizeof buffer, "%s %s %02d %02d:%02d:%02d %04ld\n", kDays[time->tm_wday],
                kMonths[time->tm_mon], time->tm_mday % 100, time->tm_hour % 100, time->tm_min % 100,
                time->tm_sec % 100, year);
  return buffer;
}

int atoi(const char* text) {
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // the rest cannot bring it back
  }
  // A magnitude of 2147483648 is INT_MIN itself, so whatever exceeds INT_MAX ends there and only
  // smaller values are negated.
  if (negative) return value > static_cast<long long>(INT_MAX) ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::time_t time(std::time_t* out) {
  const std::time_t now = platform::ReadClock().tv_sec;
  if (out) *out = now;
  return now;
}

void _tzset() { ::tzset(); }

const char* const* _tzname() { return ::tzname; }

int _daylight() { return ::daylight; }

}  // namespace crt
