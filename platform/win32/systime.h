// System time and pauses.
#pragma once

#include "win32/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// The current UTC date and time.
void GetSystemTime(SYSTEMTIME* time);

// Checks the fields first (year 1601-30827, month 1-12, a day in the month, hour
// 0-23, minute and second 0-59, milliseconds 0-999): a refused field gives 0 with
// ERROR_INVALID_PARAMETER and the clock untouched. Then sets CLOCK_REALTIME,
// through the clock helper when this process lacks the right (clock_seam.h); a
// refused call gives 0 with ERROR_PRIVILEGE_NOT_HELD. Day of week is ignored.
// With HORALINK_DRY_RUN=1 in the environment the clock is never touched: a time
// that passes the checks is printed on standard error and reported as set.
BOOL SetSystemTime(const SYSTEMTIME* time);

void Sleep(DWORD milliseconds);
