// A reading of the GPS clock to the millisecond, for a time daemon to discipline
// the computer's clock with. Beside the synchronisation run, which steps the
// clock to the whole second: this one never sets anything.
//
// A burst of polls, each "b0" and "TU" with every character's echo taken as
// soon as it arrives, finds where the clock's second begins (see
// offset_bounds.h): first polls one after the other until the reported second
// changes, then one poll at a time timed so that its reading falls in the
// middle of what is left, at the next changes of second, until that is a few
// milliseconds wide or the burst's two seconds are up.
#pragma once

#include <cstdint>
#include <ctime>

#include "framework/cstring.h"
#include "win32/systime.h"

class CCommPort;

struct PreciseReading {
  timespec systemTime{};            // the computer's clock at the moment the reading is for
  std::int64_t offsetNs = 0;        // the GPS clock's time minus the computer's then:
                                    // positive when the computer is behind
  std::int64_t uncertaintyNs = 0;   // the offset lies within offsetNs +- this
  SYSTEMTIME clockTime{};           // the GPS clock's time then, UTC, to the millisecond
  int polls = 0;                    // replies read in the burst
  int goodPolls = 0;                // replies that agree with each other
  std::int64_t burstNs = 0;         // how long the burst took
};

// Opens `port` with the profile's settings, runs a burst, closes the port. True
// with a reading; otherwise `status` says why there is none (a burst whose
// good replies are too few, contradict each other, or never straddle a change
// of second gives none rather than a wrong one).
bool ReadClockPrecisely(CCommPort& commPort, const CString& port, PreciseReading& reading,
                        CString& status);
