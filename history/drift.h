// The computer's clock's frequency error, from the history.
//
// Between two precise readings with no change of the clock by anyone else
// between them, the offset changes only by what the first run corrected and
// by the clock's own drift: (offset2 - (offset1 - correction1)) / interval.
// Intervals in which a step without a precise reading (the whole-second run),
// a reading handed to a time service, or another time service intervened are
// left out, as are those in which a slew may still have been under way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/record.h"

namespace history {

struct Drift {
  enum class State {
    TooFew,     // no interval to work from
    Disagree,   // the intervals contradict each other
    Known,
  };
  State state = State::TooFew;
  double ppm = 0;             // positive: the computer's clock runs fast
  double uncertaintyPpm = 0;  // the figure lies within ppm +- this
  int intervals = 0;          // intervals that took part
  // The period they cover: from the first one's start to the last one's end
  // (UTC, milliseconds since 1970); both 0 when there is none.
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
};

// `records` oldest first, as Store::Read gives them.
Drift DriftOf(const std::vector<Record>& records);

// "+12.31 ppm (+- 0.08 ppm, 23 intervals): the computer's clock gains 1.06 s a day",
// or why there is no figure.
std::string DriftText(const Drift& drift);

// "measured over 22 h 20 min, 2026-12-18 01:20 to 23:40 local time" (to the
// second when shorter than an hour), or nothing when no interval took part.
std::string DriftPeriodText(const Drift& drift);

}  // namespace history
