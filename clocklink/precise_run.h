// The precise run: the computer's clock brought to the GPS clock's to a few
// milliseconds, from a precise reading (precise_reading.h). Beside the
// whole-second run of sync_run.h, which stays the default.
//
// An offset below the step threshold is slewed: the clock runs a little fast
// or slow until it has caught up, so it never runs backwards and never jumps,
// and programs that time things across the change see nothing odd. A larger
// one is stepped, to the millisecond. Either is announced as a time change.
#pragma once

#include <cstdint>
#include <string>

#include "clocklink/precise_reading.h"
#include "framework/cstring.h"
#include "win32/systime.h"

class CCommPort;
struct ReceiverNotes;

// As NTP daemons have it: below this an offset is slewed, from it on stepped.
inline constexpr std::int64_t kStepThresholdNs = 128'000'000;

// Opens `port`, reads the clock precisely, slews or steps the system clock,
// closes the port. True when the clock was slewed or stepped; `status` then
// says the time and what was done ("Last UTC Time Set 12:34:57.123 (slewed
// -0.012 s)"), and otherwise why nothing was (the reading's own cause when
// there was no reading).
//
// `outcome`, when given, receives the reading and what was done with it, for
// the run's record.
struct PreciseOutcome {
  bool haveReading = false;
  PreciseReading reading;
  bool slewed = false;  // else stepped, when the run set the clock
};
// `kind`, when given, receives the kind the record names.
bool SyncClockPrecisely(CCommPort& commPort, const CString& port, CString& status,
                        PreciseOutcome* outcome = nullptr, std::string* kind = nullptr);

// The second half of that run on its own, for a reading taken elsewhere (on
// another thread, so that a window stays responsive during the burst): slews
// or steps the system clock by the reading's offset. Same result, status and
// outcome; `notes` of a receiver's reading add what was corrected to the status.
bool SetClockFromReading(const PreciseReading& reading, CString& status,
                         const ReceiverNotes* notes = nullptr, PreciseOutcome* outcome = nullptr);

// Slews (`slew`) or steps the clock by the reading's offset and announces it:
// the status says the time and what was done, with what `notes` of a
// receiver's reading add; `timeSet`, when given, receives the time moved to.
bool MoveClockByReading(const PreciseReading& reading, bool slew, CString& status,
                        const ReceiverNotes* notes = nullptr, SYSTEMTIME* timeSet = nullptr);

// "Last UTC Time Set 12:34:57.123 (stepped +3.000 s)": the whole-second run's
// text, to the millisecond, and what was done.
CString PreciseStatusText(const SYSTEMTIME& timeSet, const char* done, std::int64_t offsetNs);
