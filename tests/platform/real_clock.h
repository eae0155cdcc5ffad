// Whether this process could really set the clock. The tests run without
// CAP_SYS_TIME; those that reach the real call skip when it is held.
#pragma once

#include <fstream>
#include <string>

// CAP_SYS_TIME (25) in CapEff.
inline bool MayTouchTheRealClock() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
      return (caps >> 25) & 1u;
    }
  }
  return true;  // cannot tell: assume the worst
}

inline constexpr const char* kHoldsTheClock =
    "CAP_SYS_TIME is held; run under setpriv --bounding-set -sys_time --inh-caps -sys_time so "
    "that the real clock is never touched";
