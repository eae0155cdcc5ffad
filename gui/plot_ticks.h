// Where the History plot's axes put their labels, and what they say: round
// values and round local times rather than even fractions of the range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

struct Tick {
  double value;
  std::string label;
};

// Offsets in milliseconds from `low` to `high`: a step of 1, 2 or 5 times a
// power of ten, about five of them, each a multiple of it; labelled with only
// the decimals the step needs ("2000", never "2000.0"; "0", never "-0").
struct OffsetTicks {
  double step = 1;
  double low = 0;   // the first tick, at or below the range's low end
  double high = 0;  // the last, at or above its high end
  std::vector<Tick> ticks;
};
OffsetTicks MakeOffsetTicks(double low, double high);

// Local times from `fromMs` to `toMs` (UTC milliseconds): at most nine, on
// whole minutes, hours or days; "HH:mm" within a day, the date ("18 Dec") at
// each midnight, so a range that crosses a day says which.
std::vector<Tick> MakeTimeTicks(std::int64_t fromMs, std::int64_t toMs);

}  // namespace gui
