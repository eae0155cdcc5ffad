// A run's record for the history, from what the run gave back. The desktop
// program and horalink-sync make theirs the same way.
#pragma once

#include "clocklink/clock_query.h"
#include "clocklink/precise_reading.h"
#include "clocklink/precise_run.h"
#include "clocklink/sync_run.h"
#include "framework/cstring.h"
#include "history/record.h"

namespace runrecord {

// The whole-second run: the reply names whole seconds, read half a second
// after it was asked for, so its offset is good to about a second.
inline constexpr double kWholeSecondBoundMs = 1000;

// SyncClock's run (`set`: what it returned; `reading`: what it filled in).
history::Record WholeSecond(const history::RunStamp& stamp, bool set, const CString& status,
                            const ClockReading& reading, bool otherService);
// QueryClockTime's: precise, or to the whole second, with its bound.
history::Record Query(const history::RunStamp& stamp, bool read, const CString& status,
                      const ClockQuery& query, bool otherService);
// SyncClockPrecisely's.
history::Record Precise(const history::RunStamp& stamp, bool set, const CString& status,
                        const PreciseOutcome& outcome, bool otherService);
// A precise reading handed to a time service (`fed`), or why none was.
history::Record Fed(const history::RunStamp& stamp, bool fed, const std::string& cause,
                    const PreciseReading* reading);

}  // namespace runrecord
