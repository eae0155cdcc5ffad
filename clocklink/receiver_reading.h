// The NMEA receiver as a driver of precise readings (nmea/receiver.h through
// the port), and finding which kind of clock a port has.
//
// With [Clock] Kind=Auto the port is listened to before anything is sent: a
// receiver speaks at least once a second, the command clock never unasked.
// What was found is kept on the CCommPort for that port until a run fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "clocklink/precise_reading.h"
#include "framework/cstring.h"
#include "nmea/receiver.h"

class CCommPort;

// Bursts the precise run and the feed average over; the whole-second run
// takes one.
inline constexpr int kPreciseBursts = 4;

enum class PortClock {
  Command,   // the command clock: nothing was read, the port is closed
  Receiver,  // a receiver, read into the reading
  Failed,    // `status` says why
};

struct ReceiverNotes {
  int rolloverSteps = 0;  // 1024-week steps its date was corrected by
  bool pulsed = false;    // timed by its pulse per second
  int droppedBursts = 0;  // bursts left out: their neighbours did not confirm them
  // [Clock] NmeaDelay is not set: the reading's bound holds the delay's own
  // uncertainty, and calibrating would narrow it.
  bool delayUncalibrated = false;
  bool pulseDisagreed = false;  // a steady pulse agreed with none of its bursts: not used
};

// Finds the kind on `port` (by the profile, by what is kept, else by
// listening) and, for a receiver, reads `bursts` of its bursts.
PortClock ReadIfReceiver(CCommPort& commPort, const CString& port, int bursts, PreciseReading& reading,
                         ReceiverNotes& notes, CString& status);

// For measuring the receiver's delay: as ReadIfReceiver, but reads the
// bursts with the delay taken as 0 and gives each good one's stamp, the
// disagreeing ones too. Receiver when enough bursts were good for a reading.
// `going`, when given, is asked before each wait on the port with the good
// bursts heard so far; once it says false the listening ends, as a failure.
PortClock ReadReceiverStamps(CCommPort& commPort, const CString& port, int bursts,
                             std::vector<nmea::BurstStamp>& stamps, CString& status,
                             const std::function<bool(int heard)>& going = {});

// True when `status` is a receiver's own account of why it gave no reading
// ("The GPS receiver has no fix.\n"), as against a port's or the command clock's.
bool IsReceiverFailure(const CString& status);

// A run on the port failed: the kind is found afresh next time.
void ForgetKind(CCommPort& commPort);

// The kind of clock the last run on `port` found, for its record: "command",
// "nmea", or "unknown" when it failed before it could tell.
std::string RunKindName(const CCommPort& commPort, const CString& port);

// A precise reading from whichever clock the port has: the command clock's
// burst of polls, or the receiver's bursts.
bool ReadAnyClockPrecisely(CCommPort& commPort, const CString& port, PreciseReading& reading,
                           CString& status, ReceiverNotes* notes = nullptr);

// " (receiver's date corrected by 1024 weeks)", a note that the pulse was not
// used for disagreeing with the sentences, or nothing.
CString RolloverSuffix(const ReceiverNotes& notes);

// What a status line adds about a receiver's reading: the date's correction,
// bursts dropped, and that calibrating the delay would help; or nothing.
CString ReceiverSuffix(const ReceiverNotes& notes);

// The note for a reading whose delay is not calibrated (no line end); empty
// for none.
std::string CalibrationNote(const ReceiverNotes& notes);
