#include "clocklink/offset_bounds.h"

#include <algorithm>
#include <limits>

namespace precise {
namespace {

// The time line says nothing finer than a second, and the two clocks the
// program reads are paired to within microseconds: this much room keeps
// polls that agree from looking apart.
constexpr std::int64_t kSlackNs = 200'000;

// `value` moved by whole days to lie within half a day of `near`.
std::int64_t NearestDay(std::int64_t value, std::int64_t near) {
  std::int64_t difference = (value - near) % kNsPerDay;
  if (difference < -kNsPerDay / 2) difference += kNsPerDay;
  if (difference >= kNsPerDay / 2) difference -= kNsPerDay;
  return near + difference;
}

}  // namespace

Bounds PollBounds(const Poll& poll) {
  const std::int64_t second = std::int64_t{poll.secondOfDay} * kNsPerSecond;
  return Bounds{second - poll.firstByteNs, second + kNsPerSecond - poll.sentNs};
}

std::optional<Agreement> Agree(std::span<const Poll> polls) {
  if (polls.empty()) return std::nullopt;

  std::vector<Bounds> bounds;
  bounds.reserve(polls.size());
  const std::int64_t reference = PollBounds(polls.front()).low;
  for (const Poll& poll : polls) {
    Bounds b = PollBounds(poll);
    const std::int64_t low = NearestDay(b.low, reference);
    b = Bounds{low - kSlackNs, low + b.Width() + kSlackNs};
    bounds.push_back(b);
  }

  // A sweep over the ends of the stretches: where most of them overlap. At
  // one point a stretch that starts there counts together with one that ends
  // there.
  struct End {
    std::int64_t at;
    int step;  // +1 a stretch starts, -1 one ends
  };
  std::vector<End> ends;
  ends.reserve(bounds.size() * 2);
  for (const Bounds& b : bounds) {
    ends.push_back({b.low, +1});
    ends.push_back({b.high, -1});
  }
  std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
    return a.at != b.at ? a.at < b.at : a.step > b.step;
  });

  int depth = 0;
  int best = 0;
  int stretchesAtBest = 0;
  Bounds found;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    depth += ends[i].step;
    if (ends[i].step > 0 && depth >= best) {
      const std::int64_t until = ends[i + 1].at;  // a start is always followed by an end
      if (depth > best) {
        best = depth;
        stretchesAtBest = 0;
      }
      if (stretchesAtBest == 0 || found.high < ends[i].at) ++stretchesAtBest;
      found = Bounds{ends[i].at, until};
    }
  }
  if (stretchesAtBest != 1) return std::nullopt;

  Agreement agreement;
  agreement.bounds = found;
  for (const Bounds& b : bounds) {
    const bool agrees = b.low <= found.low && found.high <= b.high;
    agreement.agrees.push_back(agrees);
    agreement.count += agrees ? 1 : 0;
  }
  return agreement;
}

std::int64_t LikelyOffset(std::span<const Poll> polls, const Agreement& agreement, std::int64_t readAheadNs) {
  const Bounds& agreed = agreement.bounds;
  std::optional<std::int64_t> low;   // the latest start of a second the polls saw
  std::optional<std::int64_t> high;  // the earliest end of one
  for (std::size_t i = 0; i < polls.size() && i < agreement.agrees.size(); ++i) {
    if (!agreement.agrees[i]) continue;
    const Poll& poll = polls[i];
    const std::int64_t read = std::max(poll.sentNs, poll.firstByteNs - std::max<std::int64_t>(readAheadNs, 0));
    const std::int64_t from = NearestDay(std::int64_t{poll.secondOfDay} * kNsPerSecond - read, agreed.low);
    low = low ? std::max(*low, from) : from;
    high = high ? std::min(*high, from + kNsPerSecond) : from + kNsPerSecond;
  }
  if (!low || !high) return agreed.Middle();
  const std::int64_t middle = *low + (*high - *low) / 2;
  return std::clamp(middle, agreed.low, agreed.high);
}

}  // namespace precise
