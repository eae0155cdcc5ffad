// Measuring a source's delay (its entry in [Clock]: NmeaDelay for a receiver
// on a port) against the computer's clock, and keeping it in the profile. Nothing is set: the
// computer's clock is the yardstick here, not what is corrected.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/cstring.h"
#include "nmea/burst_delay.h"

class CCommPort;

// About 20 seconds of bursts: enough that one late burst moves the median by
// nothing and the spread says how the receiver's timing varies.
inline constexpr int kCalibrationBursts = 20;

// Asked before each wait on the port with the good bursts heard so far and
// the bursts wanted; false stops the listening there.
using CalibrationProgress = std::function<bool(int heard, int bursts)>;

// Says that the listening was stopped by `progress`, with a line end.
inline constexpr const char* kCalibrationStopped = "Calibration stopped: nothing written.\n";

// Listens to the source `port` names (clock_source.h) for `bursts` seconds
// and gives its delay. False when the source has no delay to measure (the
// command clock: its driver says why), gives no good seconds, or `progress`
// stopped it: `status` then says why, in words a person understands, with a
// line end. `measured`, when given, receives the source's kind for the run's
// record and the [Clock] entry the delay belongs in (empty without one).
struct MeasuredSource {
  std::string kind;
  std::string delayEntry;
};
bool MeasureNmeaDelay(CCommPort& commPort, const CString& port, int bursts, nmea::DelayFigures& figures,
                      CString& status, const CalibrationProgress& progress = {},
                      MeasuredSource* measured = nullptr);

// The delay as NmeaDelay holds it, rounded to the millisecond; empty beyond
// what the entry accepts.
std::optional<int> NmeaDelayEntry(std::int64_t delayNs);

// Writes [Clock] `entry` (NmeaDelay when none is named) in the application's
// profile, and nothing else (the profile's writer keeps every other line).
// False with the last error set when it could not.
bool WriteNmeaDelay(int ms, const char* entry = nullptr);
