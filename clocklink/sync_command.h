// What horalink-sync does in each of its modes, and how it reports: the
// outcome on standard output, the cause of a failure on standard error. The
// program's main only parses its arguments and calls one of these.
#pragma once

#include <string>

#include "clocklink/calibrate.h"
#include "framework/cstring.h"

class CCommPort;

namespace synccmd {

inline constexpr int kExitSet = 0;
inline constexpr int kExitNotSet = 1;
inline constexpr int kExitUsage = 2;

// The port's reports ("CreateFile\nAccess is denied.\n"), which the desktop
// program shows in message boxes, go to standard error as one line each.
void ReportToStandardError();

// Opens only `port`, sets the clock once (to the second, or with `precise`
// from a burst of readings) and prints the outcome: the status, or, when a
// receiver gave no reading, why on standard error.
int SetOnce(CCommPort& commPort, const CString& port, bool precise);

// Reads the clock without setting the computer's, and prints the clock's time
// and the computer's offset from it with its bound (see clock_query.h); why
// there was no precise reading, when there was none, goes to standard error.
int Query(CCommPort& commPort, const CString& port);

// Measures the NMEA receiver's delay on `port` over `bursts` bursts, prints
// it, and writes it as [Clock] NmeaDelay into the profile (the one entry any
// mode writes); warns first when no time service keeps the computer's clock,
// against which it is measured. Sets nothing.
int Calibrate(CCommPort& commPort, const CString& port, int bursts = kCalibrationBursts);

// Readings to the millisecond handed to the daemon behind `sinkName` ("sock:PATH",
// "shm:N"): one, or one every `everySeconds` until SIGTERM or SIGINT.
int Feed(CCommPort& commPort, const CString& port, const std::string& sinkName, int everySeconds);

// "horalink-sync: STEP: CAUSE" on standard error; the cause's line ends dropped.
void PrintCause(const std::string& step, const std::string& cause);

}  // namespace synccmd
