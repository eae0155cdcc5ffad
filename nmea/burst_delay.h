// The receiver's delay, found from its bursts' stamps (receiver.h) read with
// the delay taken as 0: how long after the start of the second a burst names,
// by the computer's clock, its first byte arrived. It is what [Clock]
// NmeaDelay then takes off every reading, so it holds the computer's clock's
// own error as much as the receiver's: it is only as right as that clock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nmea/receiver.h"

namespace nmea {

struct DelayFigures {
  std::int64_t delayNs = 0;   // the median of the bursts used
  std::int64_t spreadNs = 0;  // their standard deviation
  std::int64_t lowNs = 0;     // the least of them
  std::int64_t highNs = 0;    // the greatest
  int used = 0;               // bursts within kBurstAgreementNs of the median of all
  int heard = 0;              // bursts stamped
};

// Empty without stamps, and when no more than half of them agree: a receiver
// whose timing wanders that much has no delay to speak of.
std::optional<DelayFigures> DelayOfBursts(const std::vector<BurstStamp>& stamps);

}  // namespace nmea
