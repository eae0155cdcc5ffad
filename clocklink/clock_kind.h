// The kinds of clock a port may have, and what the profile says of them.
#pragma once

#include <cstdint>
#include <string>

#include "framework/cstring.h"

enum class ClockKind {
  Command,  // the GPS clock that answers "b0" "TU" with its time line
  Nmea,     // an NMEA 0183 receiver, sending its bursts unasked
};

enum class KindSetting { Auto, Command, Nmea };

struct FoundKind {
  CString port;
  ClockKind kind;
};

// [Clock] Kind: Command or NMEA (any case) force one; anything else, and a
// missing entry, leave it to be found on the port.
KindSetting ClockKindSetting();

// [Clock] NmeaDelay in nanoseconds: the receiver's delay from the start of a
// second to the first byte of its burst. Some receivers send a second's
// burst after the next second has begun; beyond two seconds either way it is
// not a delay, and is taken as the default (0).
std::int64_t NmeaDelaySetting();

// How a receiver's pulse per second on the carrier-detect line is used.
enum class PpsSetting {
  Auto,  // when one is seen
  Dcd,   // always: a reading without it fails
  None,  // never: the line is not watched
};

// [Clock] Pps: DCD or None (any case); anything else, and a missing entry, Auto.
// "DCD Rising" and "DCD Falling" are DCD with the edge that starts the second named.
PpsSetting PulseSetting();

// Which of the carrier-detect line's edges starts the second.
enum class PulseEdge {
  Either,   // found from the bursts
  Rising,   // the line comes on at the second
  Falling,  // the line goes off at the second
};

// The edge [Clock] Pps names after DCD; Either where it names none.
PulseEdge PulseEdgeSetting();

class CCommPort;

// Takes what the history file at `historyPath` remembers of `port` for the
// next run on it, unless a run in this process has found its kind already:
// a port where the last run heard a receiver is read as one, never written
// to; one where the last run talked with the command clock is talked to
// again without listening first. A port whose last run with the command
// clock failed, or of which nothing is remembered, is listened to.
void RememberKind(CCommPort& commPort, const CString& port, const std::string& historyPath);
