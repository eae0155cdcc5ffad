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

// Checks the fields first (month 1-12, a day in the month, hour 0-23, minute
// and second 0-59, milliseconds 0-999), then the rule every change of the
// clock passes (settime::Target: a time in the years 2000 to 2099): a refused
// one gives 0 with ERROR_INVALID_PARAMETER and the clock untouched. Then sets
// CLOCK_REALTIME to that time, recorded in the system log first (clock_seam.h);
// when this process lacks the right, the clock helper moves it by the offset
// to that time from the clock's time when it was asked. A refused call gives 0
// with ERROR_PRIVILEGE_NOT_HELD. Day of week is ignored.
// With HORALINK_DRY_RUN=1 in the environment the clock is never touched: a time
// that passes the checks is printed on standard error and reported as set.
BOOL SetSystemTime(const SYSTEMTIME* time);

// The clock moved by `offsetNs` (positive: forward) from its own time; `timeSet`,
// when given, receives that new time to the millisecond. Both announce nothing.
//
// StepSystemTime asks the system for the offset itself, applied to the clock's
// time at the moment the change is made (in-process, or by the clock helper
// however late it starts), so that no time passed on the way leaves the clock
// behind; `timeSet` is the clock's time when the step was asked, moved by the
// offset. A result out of the years 2000 to 2099 gives 0 with
// ERROR_INVALID_PARAMETER, as the helper refuses it; a refused call gives 0
// with ERROR_PRIVILEGE_NOT_HELD. A step ends any slew still under way.
//
// SlewSystemTime has the clock run a little fast or slow until it has gained
// or lost `offsetNs` (to the microsecond, at most 0.5 s): it never runs
// backwards and never jumps. A new slew replaces one still under way. Errors
// as for a step.
//
// With HORALINK_DRY_RUN=1 both print what they would do on standard error and
// report success, the clock untouched; a change the rule refuses is refused
// all the same.
BOOL StepSystemTime(std::int64_t offsetNs, SYSTEMTIME* timeSet);
BOOL SlewSystemTime(std::int64_t offsetNs, SYSTEMTIME* timeSet);

// Has the kernel run the clock at `ppm` from its own rate (positive: faster),
// to the thousandth of a ppm, until it is set again or the machine restarts;
// through the same lock, rule and record as a step (clock_seam.h). Not finite
// or beyond 500 ppm either side gives 0 with ERROR_INVALID_PARAMETER; a
// refused call gives 0 with ERROR_PRIVILEGE_NOT_HELD. With HORALINK_DRY_RUN=1
// it prints "dry run: would set the clock's frequency to +20.000 ppm" on
// standard error and reports success, the frequency untouched.
BOOL SetSystemClockFrequency(double ppm);
// HORALINK_DRY_RUN=1: the whole cycle for a demonstration, the clock and its
// frequency untouched (the calls above say what they would do instead).
bool DryRunAsked();

// The kernel's frequency for the clock in ppm, into `ppm`; 0 with
// ERROR_NOT_SUPPORTED when the kernel will not say.
BOOL GetSystemClockFrequency(double* ppm);

void Sleep(DWORD milliseconds);
