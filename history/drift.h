// The computer's clock's frequency error, from the history, as the history's
// readers show it: the estimate of one source (the one read precisely last),
// since readings of different ports and kinds of clock each have their own
// constant error and are never compared with one another. How the figure is
// found is history/frequency.h's: what the runs did between the readings,
// and the frequency they held, taken out; dry runs did nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/frequency.h"
#include "history/record.h"

namespace history {

struct Drift {
  enum class State {
    TooFew,       // fewer than two readings of the source to work from
    Disagree,     // the readings do not lie along one line within their bounds
    NotYetKnown,  // a figure, but its bound is larger than itself
    Known,
  };
  State state = State::TooFew;
  double ppm = 0;             // positive: the computer's clock runs fast
  double uncertaintyPpm = 0;  // the figure lies within ppm +- this
  int readings = 0;           // readings that took part
  // The period they cover: from the first one to the last (UTC, milliseconds
  // since 1970); both 0 when there is none.
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  Source source;  // whose readings; an empty port when there was no precise reading
};

// `records` oldest first, as Store::Read gives them.
Drift DriftOf(const std::vector<Record>& records);

// "+12.31 ppm (+- 0.08 ppm, 24 readings of COM1, command clock): the
// computer's clock gains 1.064 s a day", or why there is no figure.
std::string DriftText(const Drift& drift);

// "measured over 22 h 20 min, 2026-12-18 01:20 to 23:40 local time" (to the
// second when shorter than an hour), or nothing when fewer than two readings
// took part.
std::string DriftPeriodText(const Drift& drift);

}  // namespace history
