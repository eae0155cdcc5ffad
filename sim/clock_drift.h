// A simulated clock that runs at its own rate against the computer's: at
// 1 + ppm * 1e-6 of the computer's clock, counted from a moment of the
// computer's monotonic clock (the simulated clock's start), so that the
// computer appears to drift against it. The monotonic clock runs at the rate
// of the computer's time of day, but never jumps when that is stepped.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

// The computer's monotonic clock now, in ns.
std::int64_t MonotonicNowNs();

// How far a clock running `ppm` fast of the computer's has gained on it from
// `startNs` to `nowNs` (both MonotonicNowNs), in ns; negative for a slow one.
std::int64_t DriftGainNs(double ppm, std::int64_t startNs, std::int64_t nowNs);

// The same now, for a clock started at `startedNs` that had drifted for
// `before` already when it started.
std::int64_t DriftGainNowNs(double ppm, std::int64_t startedNs, std::chrono::seconds before);

}  // namespace sim
