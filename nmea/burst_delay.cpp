/*
 * Turns burst stamps into a receiver delay with its spread and extremes. Each stamp yields one
 * difference, the computer's clock minus the time named; the sorted differences are cut to those
 * near their median, and the delay figures come from these alone. Sorting has to come first,
 * because Median and the low and high figures rely on ascending order.
 */
#include "nmea/burst_delay.h"

#include <algorithm>
#include <cmath>

namespace nmea {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Of a sorted list; the middle two's mean for an even count.
std::int64_t Median(const std::vector<std::int64_t>& sorted) {
  const std::size_t half = sorted.size() / 2;
  if (sorted.size() % 2 != 0) return sorted[half];
  // Halved apart, then added: no overflow whatever the values.
  return sorted[half - 1] / 2 + sorted[half] / 2 + (sorted[half - 1] % 2 + sorted[half] % 2) / 2;
}

}  // namespace

std::optional<DelayFigures> DelayOfBursts(const std::vector<BurstStamp>& stamps) {
  if (stamps.empty()) return std::nullopt;
  std::vector<std::int64_t> delays;
  delays.reserve(stamps.size());
  for (const BurstStamp& s : stamps) {
    delays.push_back(std::int64_t{s.firstByte.tv_sec} * kNsPerSecond + s.firstByte.tv_nsec - s.utcNs);
  }
  std::sort(delays.begin(), delays.end());
  const std::int64_t middle = Median(delays);
  std::vector<std::int64_t> used;
  for (const std::int64_t d : delays) {
    if (d >= middle - kBurstAgreementNs && d <= middle + kBurstAgreementNs) used.push_back(d);
  }
  // Exactly half is not enough: of 4 stamps, 2 near the median give 4 <= 4 and no result, while 3
  // pass.
  if (2 * used.size() <= delays.size()) return std::nullopt;

  DelayFigures figures;
  figures.delayNs = Median(used);
  figures.lowNs = used.front();
  figures.highNs = used.back();
  double squares = 0;
  for (const std::int64_t d : used) {
    const double apart = static_cast<double>(d - figures.delayNs);
    squares += apart * apart;
  }
  // The spread about the mean, as a standard deviation is.
  double mean = 0;
  for (const std::int64_t d : used) mean += static_cast<double>(d - figures.delayNs);
  mean /= static_cast<double>(used.size());
  // The squares were taken about the median, so the squared mean comes off: differences 0, 0 and 3
  // give 9 / 3 - 1 * 1 = 2.
  const double variance = squares / static_cast<double>(used.size()) - mean * mean;
  figures.spreadNs = std::llround(std::sqrt(std::max(0.0, variance)));
  figures.used = static_cast<int>(used.size());
  figures.heard = static_cast<int>(delays.size());
  return figures;
}

}  // namespace nmea
