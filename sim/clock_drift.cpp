#include "sim/clock_drift.h"

#include <time.h>

#include <cmath>

namespace sim {

std::int64_t MonotonicNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::int64_t DriftGainNs(double ppm, std::int64_t startNs, std::int64_t nowNs) {
  // In double: a rate of at most a thousandth over the few years a simulated
  // clock could run stays far inside the 53 bits that hold a whole ns.
  return std::llround(ppm * 1e-6 * static_cast<double>(nowNs - startNs));
}

std::int64_t DriftGainNowNs(double ppm, std::int64_t startedNs, std::chrono::seconds before) {
  if (ppm == 0) return 0;
  return DriftGainNs(ppm, startedNs - std::chrono::nanoseconds(before).count(), MonotonicNowNs());
}

}  // namespace sim
