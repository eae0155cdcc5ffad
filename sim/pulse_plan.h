// The pulse per second a simulated receiver gives on the port's carrier-detect
// line. A pseudo-terminal has no modem lines, so the pulse is planned through
// the layer's fault seam: its edges fall due on the raw monotonic clock, where
// the layer's watching thread stamps them as it would a real line's.
#pragma once

#include <chrono>

namespace sim {

struct PulseShape {
  std::chrono::milliseconds width{100};  // leading edge to trailing edge
  bool inverted = false;                 // the line falls at the second and rises after
  std::chrono::microseconds late{0};     // each leading edge this much after its second
};

// Turns the simulated modem lines on and plans the pulse for `seconds`
// seconds of a receiver whose time runs `offset` ahead of the computer's
// clock, as the simulated receiver's does: a leading edge at the start of
// each of its seconds, from the next one on.
void PlanPulses(std::chrono::milliseconds offset, int seconds, PulseShape shape = {});

}  // namespace sim
