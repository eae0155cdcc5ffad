// What a burst says: the UTC time of the second that began just before it.
#pragma once

#include <cstdint>

#include "nmea/burst.h"
#include "nmea/sentence.h"

namespace nmea {

enum class BurstVerdict {
  Good,
  NoSentence,   // no RMC, ZDA, GGA or GNS with a time in it
  NoFix,        // none says the receiver has a fix
  NoDate,       // a fix, but neither RMC nor ZDA gave a date
  Disagree,     // its sentences name different times or dates
  LeapSecond,   // 23:59:60: a time the computer's clock has no name for
  OutOfRange,   // a date after the 1024 weeks from the build date, or before GPS began
};
inline constexpr int kBurstVerdicts = 7;

struct BurstTime {
  BurstVerdict verdict = BurstVerdict::NoSentence;
  std::int64_t utcMs = 0;  // ms since 1970 (UTC, no leap seconds) at the named moment
  int rolloverSteps = 0;   // 1024-week steps the date was moved forward
};

// The time a burst's sentences name. Times count only from sentences that
// report a fix, and from ZDA when one in the burst does; dates from those RMC
// and ZDA. A date before `earliestDay` (days since 1970: the build date) is
// moved forward by 1024-week steps; one after the 1024 weeks from it, or
// before the GPS epoch, is refused (InDateWindow).
BurstTime TimeOfBurst(const std::vector<Sentence>& sentences, std::int64_t earliestDay);

}  // namespace nmea
