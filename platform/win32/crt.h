// The C runtime as the program was written for it, where the C library here
// differs: asctime's day of the month padded with a zero, atoi held to the int
// range, and the time-zone names and daylight flag behind _tzset.
#pragma once

#include <ctime>

namespace crt {

// "Tue Mar 09 14:05:07 1999\n": 25 characters in a buffer shared by every
// call; null for a null time or a year that does not fit four digits.
const char* asctime(const std::tm* time);

// Leading white space, an optional sign and the digits up to the first other
// character; 0 without digits; INT_MAX or INT_MIN when the number is larger.
int atoi(const char* text);

// The current time through the layer's clock, so tests can fix "now".
std::time_t time(std::time_t* out);

// Reads TZ (or the system's zone) afresh.
void _tzset();
// The zone's standard and daylight-saving names, as the last _tzset found them.
const char* const* _tzname();
// Non-zero when the zone has daylight-saving rules at all.
int _daylight();

}  // namespace crt
