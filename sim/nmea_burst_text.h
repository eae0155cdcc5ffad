// What a simulated NMEA receiver sends for one second, in the sentence mixes
// real receivers use.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

enum class SentenceMix {
  MultiGnss,  // a multi-GNSS receiver: GN talker, RMC first, VTG GGA GSA GSV GLL after
  OlderGp,    // an older GPS-only receiver: GP talker, GGA GSA GSV, RMC last
  Timing,     // a timing receiver: GGA and ZDA only
};

struct BurstFaults {
  bool noFix = false;          // void RMC, GGA quality 0, no position
  bool badChecksums = false;   // every sentence's checksum off by one
  bool weekRollover = false;   // the date 1024 weeks back (the week-number fault)
  int yearsAhead = 0;          // the date this many years on (RMC's two digits and ZDA's four)
  int hourOffEvery = 0;        // every burst whose second is a multiple of this names an hour later
  std::int64_t hourOffAt = 0;  // the burst for this second (since 1970) names an hour later
  bool frozen = false;         // every burst of an hour names its first second: a time standing still
};

// The burst naming the UTC second `utcSecond` (seconds since 1970), CR LF
// after each sentence.
std::string NmeaBurstText(SentenceMix mix, std::int64_t utcSecond, const BurstFaults& faults);

// The same for a receiver giving several fixes a second: the burst naming
// `utcMs` (milliseconds since 1970), its time's fraction in hundredths.
std::string NmeaBurstTextAt(SentenceMix mix, std::int64_t utcMs, const BurstFaults& faults);

}  // namespace sim
