// The kinds of clock a port may have, and what the profile says of them.
#pragma once

#include <cstdint>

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
// second to the first byte of its burst. Beyond a second either way it is
// not a delay, and is taken as the default (0).
std::int64_t NmeaDelaySetting();

// How a receiver's pulse per second on the carrier-detect line is used.
enum class PpsSetting {
  Auto,  // when one is seen
  Dcd,   // always: a reading without it fails
  None,  // never: the line is not watched
};

// [Clock] Pps: DCD or None (any case); anything else, and a missing entry, Auto.
PpsSetting PulseSetting();
