#include "nmea/burst_agreement.h"

#include <algorithm>
#include <cstddef>

namespace nmea {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

bool ArrivedAfter(const HeardBurst& earlier, const HeardBurst& later, std::int64_t stepNs) {
  const std::int64_t step = later.arrivalRaw - earlier.arrivalRaw;
  return step >= stepNs - kNeighbourArrivalNs && step <= stepNs + kNeighbourArrivalNs;
}

// The next burst after `i` naming one second more, when it came about a
// second later; else the very next burst heard, when it names two seconds
// more and came two seconds later (a receiver with a two-second cycle, or one
// burst lost on the line: nothing heard between them may be passed over, so
// that two interleaved runs never confirm each other); -1 for none.
std::ptrdiff_t Successor(const std::vector<HeardBurst>& bursts, std::size_t i) {
  if (i + 1 < bursts.size() && bursts[i + 1].utcNs - bursts[i].utcNs == 2 * kNsPerSecond) {
    return ArrivedAfter(bursts[i], bursts[i + 1], 2 * kNsPerSecond) ? static_cast<std::ptrdiff_t>(i + 1) : -1;
  }
  for (std::size_t j = i + 1; j < bursts.size(); ++j) {
    // Differences only: UTC and raw times may lie anywhere in their ranges.
    if (bursts[j].utcNs - bursts[i].utcNs != kNsPerSecond) continue;
    if (ArrivedAfter(bursts[i], bursts[j], kNsPerSecond)) return static_cast<std::ptrdiff_t>(j);
    return -1;  // the second it names came at the wrong time
  }
  return -1;
}

}  // namespace

std::vector<bool> ConfirmedByNeighbours(const std::vector<HeardBurst>& bursts) {
  const std::size_t n = bursts.size();
  std::vector<std::ptrdiff_t> next(n, -1);
  std::vector<int> before(n, 1);  // length of the run ending at each burst
  for (std::size_t i = 0; i < n; ++i) next[i] = Successor(bursts, i);
  for (std::size_t i = 0; i < n; ++i) {
    if (next[i] >= 0) {
      int& b = before[static_cast<std::size_t>(next[i])];
      b = std::max(b, before[i] + 1);
    }
  }
  std::vector<int> after(n, 1);  // length of the run starting at each burst
  for (std::size_t k = n; k-- > 0;) {
    if (next[k] >= 0) after[k] = after[static_cast<std::size_t>(next[k])] + 1;
  }
  std::vector<bool> confirmed(n, false);
  for (std::size_t i = 0; i < n; ++i) confirmed[i] = before[i] + after[i] - 1 >= kAgreeingBursts;
  return confirmed;
}

OffsetSummary SummariseOffsets(const std::vector<std::int64_t>& offsets, std::int64_t agreementNs) {
  OffsetSummary summary;
  summary.used.assign(offsets.size(), false);
  if (offsets.empty()) return summary;
  std::vector<std::int64_t> sorted = offsets;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  const std::int64_t median = *middle;
  // Summed as differences from the median: no overflow however long the raw clock ran.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] < median - agreementNs || offsets[i] > median + agreementNs) continue;
    summary.used[i] = true;
    sum += offsets[i] - median;
    ++summary.usedCount;
  }
  summary.estimate = median + sum / summary.usedCount;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (!summary.used[i]) continue;
    const std::int64_t distance = offsets[i] > summary.estimate ? offsets[i] - summary.estimate
                                                                : summary.estimate - offsets[i];
    summary.farthestNs = std::max(summary.farthestNs, distance);
  }
  return summary;
}

}  // namespace nmea
