// A precise reading from any source, and what a receiver's reading says
// beside it. The drivers are in clocklink/sources/.
#pragma once

#include <string>

#include "clocklink/precise_reading.h"
#include "framework/cstring.h"
#include "nmea/receiver.h"

class CCommPort;

// Bursts the precise run and the feed average over; the whole-second run
// takes one.
inline constexpr int kPreciseBursts = 4;

struct ReceiverNotes {
  int rolloverSteps = 0;  // 1024-week steps its date was corrected by
  bool pulsed = false;    // timed by its pulse per second
  int droppedBursts = 0;  // bursts left out: their neighbours did not confirm them
  // The source's delay (its DelayEntry in [Clock]) is not set: the reading's
  // bound holds the delay's own uncertainty, and calibrating would narrow it.
  bool delayUncalibrated = false;
  bool pulseDisagreed = false;  // a steady pulse agreed with none of its bursts: not used
};

// True when `status` is a receiver's own account of why it gave no reading
// ("The GPS receiver has no fix.\n"), as against a port's or the command clock's.
bool IsReceiverFailure(const CString& status);

// A precise reading from the source `port` names (clock_source.h), whatever
// its kind: the command clock's burst of polls, a receiver's bursts. `kind`,
// when given, receives the kind the run's record names.
bool ReadAnyClockPrecisely(CCommPort& commPort, const CString& port, PreciseReading& reading,
                           CString& status, ReceiverNotes* notes = nullptr, std::string* kind = nullptr);

// A reading from a receiver's seconds (nmea/receiver.h, read directly or
// through gpsd) as the runs take it, with what its notes say of it; whether
// its delay was calibrated is the caller's to note.
void TakeReceiverReading(const nmea::ReceiverReading& got, PreciseReading& reading, ReceiverNotes& notes);

// " (receiver's date corrected by 1024 weeks)", a note that the pulse was not
// used for disagreeing with the sentences, or nothing.
CString RolloverSuffix(const ReceiverNotes& notes);

// What a status line adds about a receiver's reading: the date's correction,
// bursts dropped, and that calibrating the delay would help; or nothing.
CString ReceiverSuffix(const ReceiverNotes& notes);

// The note for a reading whose delay is not calibrated (no line end); empty
// for none.
std::string CalibrationNote(const ReceiverNotes& notes);
