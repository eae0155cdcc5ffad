// One synchronisation run: read the GPS clock's time of day and set the
// computer's clock from it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/cstring.h"
#include "win32/systime.h"

class CCommPort;

// What a run would set, and how far the computer's clock is from it.
struct ClockReading {
  SYSTEMTIME clockTime;     // the time a run would set (UTC)
  SYSTEMTIME computerTime;  // the computer's UTC time just after the reply was read
  std::int64_t offsetMs;    // clockTime - computerTime: positive when the computer is behind
  // The command clock's whole-second run: how long before computerTime the
  // clock took the time it replied with, at least and at most, by the delays
  // the run waited (0 for a receiver).
  std::int64_t replyAgeMinNs = 0;
  std::int64_t replyAgeMaxNs = 0;
};

// Opens the source `port` names (clock_source.h), sets the system time from
// it, closes it: a source with a whole-second run of its own (the command
// clock) runs it; any other is read for one second and the clock stepped to
// the reading. True when the system time was set; `status` is the success
// text or the failing step's message. `reading`, when given, receives what
// was set, for the run's record (whole seconds: the offset is good to about a
// second); `kind`, the kind the record names.
bool SyncClock(CCommPort& commPort, const CString& port, CString& status,
               ClockReading* reading = nullptr, std::string* kind = nullptr);

// The whole exchange of a run without setting the clock: used by horalink-sync
// --query. True when a time in range was read; otherwise `status` is the
// failing step's message.
bool QueryClock(CCommPort& commPort, const CString& port, ClockReading& reading, CString& status);
