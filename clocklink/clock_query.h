// horalink-sync --query: the clock's time and the computer's offset from it,
// with how far the figure can be trusted. From a precise reading when one can
// be had, to the millisecond within its bound; else from the whole-second
// run's reply, which names only the second, read some 600 ms after "U".
#pragma once

#include <cstdint>
#include <string>

#include "framework/cstring.h"
#include "win32/systime.h"

class CCommPort;

struct ClockQuery {
  SYSTEMTIME clockTime{};    // the clock's time, UTC (whole seconds unless precise)
  std::int64_t offsetNs = 0;  // the clock's time minus the computer's: positive when it is behind
  std::int64_t boundNs = 0;   // the offset lies within offsetNs +- this
  bool precise = false;
  std::string note;  // what would make the figure better, or empty
};

// Opens only `port`. True with `query` filled; `noPrecise` is empty, or why no
// precise reading could be had and the whole-second figure was taken instead.
// False when neither gave a time: `status` is then the whole-second run's
// failing step (as its run reports it), or why the receiver gave no reading.
// Only a source with a whole-second run of its own (the command clock) has
// that figure to fall back on. `kind`, when given, receives the kind the
// run's record names.
bool QueryClockTime(CCommPort& commPort, const CString& port, ClockQuery& query, CString& noPrecise,
                    CString& status, std::string* kind = nullptr);

// The whole-second run's figure (QueryClock's) as an offset and a bound that
// hold whatever part of its second the clock was in when it took its time.
struct ClockReading;
ClockQuery WholeSecondQuery(const ClockReading& whole);

// "Clock time 12:34:56.789 UTC\nOffset +0.060 s ± 0.004 s\n"; the whole-second
// figure as "Clock time 12:34:57 UTC\nOffset +0.077 s ± 0.556 s\n". The offset is
// rounded to the millisecond and the bound rounded up, with the rounding of
// the offset added to it, so the printed interval still holds the truth.
std::string FormatClockQuery(const ClockQuery& query);
