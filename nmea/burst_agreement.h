// Whether a receiver agrees with itself: which of its bursts may be used.
//
// One burst that passes its checksums proves little: a receiver starting up,
// one replaying a log, or a line picking up another device's bytes can name
// any second. A burst is believed only as one of a run of at least
// kAgreeingBursts, each naming exactly one second (date and all) more than
// the one before it and arriving about one second after it by the raw
// clock (or, heard next with nothing between, two seconds: a receiver with a
// two-second cycle). A burst that has no such neighbours is dropped, never used.
#pragma once

#include <cstdint>
#include <vector>

namespace nmea {

inline constexpr int kAgreeingBursts = 3;

// How far a burst's arrival may stray from one second after its neighbour's;
// the same allowance the readings' agreement uses (receiver.h).
inline constexpr std::int64_t kNeighbourArrivalNs = 50'000'000;

struct HeardBurst {
  std::int64_t utcNs = 0;       // the moment it names, date and all
  std::int64_t arrivalRaw = 0;  // its first byte, raw monotonic clock
};

// For each burst, in the order heard, whether its neighbours confirm it. A
// receiver sending several bursts a second (fractions .2, .5, ...) is judged
// second by second: a burst's neighbour is the next one naming one second
// more, wherever it came between the others.
std::vector<bool> ConfirmedByNeighbours(const std::vector<HeardBurst>& bursts);

// The offsets (UTC minus raw clock) of the confirmed bursts, summarised:
// those within `agreementNs` of their median are used; the estimate is their
// mean, and `farthestNs` the largest distance of a used one from it, so that
// a bound built on it covers every sample used.
struct OffsetSummary {
  std::int64_t estimate = 0;
  std::int64_t farthestNs = 0;
  std::vector<bool> used;  // per offset given
  int usedCount = 0;
};
OffsetSummary SummariseOffsets(const std::vector<std::int64_t>& offsets, std::int64_t agreementNs);

}  // namespace nmea
