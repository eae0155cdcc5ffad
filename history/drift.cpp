#include "history/drift.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace history {

namespace {

// A reading this wide is the whole-second run's, not a precise one.
constexpr double kPreciseBoundMs = 50;
// The kernel slews at most this fast; until a slew has run its course the
// offset is still moving by it.
constexpr double kSlewRatePpm = 500;
// Intervals that miss the common figure by more than their own bound and this
// much are taken as disagreeing (a real clock's rate wanders with temperature).
constexpr double kToleratedWanderPpm = 1.0;
// More than this share of disagreeing intervals: no figure.
constexpr double kDisagreeingShare = 0.25;

// A plain flag rather than std::optional: GCC 12 warns falsely of its members
// as maybe uninitialised.
struct Start {
  bool known = false;
  double timeMs = 0;
  double residualMs = 0;  // the offset just after the run: what it left uncorrected
  double boundMs = 0;
  double slewEndsMs = 0;  // when its slew has run its course
};

struct Interval {
  double ppm;
  double boundPpm;
};

bool Precise(const Record& r) {
  return r.offsetMs && r.boundMs && *r.boundMs <= kPreciseBoundMs &&
         (r.outcome == Outcome::Set || r.outcome == Outcome::Slewed || r.outcome == Outcome::Read);
}

// What the run did to the clock, by its record: a dry run did nothing.
double Applied(const Record& r) {
  if (r.dryRun || !r.correctionMs) return 0;
  return *r.correctionMs;
}

}  // namespace

Drift DriftOf(const std::vector<Record>& records) {
  std::vector<Interval> intervals;
  Drift period;
  Start start;
  for (const Record& r : records) {
    if (r.otherService || r.outcome == Outcome::Fed) {
      start.known = false;
      continue;
    }
    if (r.outcome == Outcome::Failed) continue;
    if (!Precise(r)) {
      // A read leaves the clock as it was; a step or slew of a run that
      // measured nothing precisely breaks the chain.
      if (r.outcome != Outcome::Read && Applied(r) != 0) start.known = false;
      continue;
    }
    const double t = static_cast<double>(r.timeMs);
    if (start.known && t >= start.slewEndsMs && t > start.timeMs) {
      const double interval = t - start.timeMs;
      // The offset grows while the computer's clock lags: a fast clock
      // makes it fall.
      const double ppm = -(*r.offsetMs - start.residualMs) / interval * 1e6;
      const double bound = (*r.boundMs + start.boundMs) / interval * 1e6;
      intervals.push_back({ppm, bound});
      if (intervals.size() == 1) period.fromMs = static_cast<std::int64_t>(start.timeMs);
      period.toMs = r.timeMs;
    }
    const double applied = Applied(r);
    const double slewMs =
        r.outcome == Outcome::Slewed && !r.dryRun ? std::fabs(applied) / (kSlewRatePpm * 1e-6) : 0;
    start = Start{true, t, *r.offsetMs - applied, *r.boundMs, t + slewMs};
  }

  Drift drift;
  if (intervals.empty()) return drift;
  drift.fromMs = period.fromMs;
  drift.toMs = period.toMs;
  // Weighted by the inverse square of each interval's bound: long, tight
  // intervals say most.
  double weights = 0;
  double sum = 0;
  for (const Interval& i : intervals) {
    const double w = 1 / (i.boundPpm * i.boundPpm);
    weights += w;
    sum += w * i.ppm;
  }
  drift.ppm = sum / weights;
  drift.intervals = static_cast<int>(intervals.size());
  int disagreeing = 0;
  double spread = 0;
  for (const Interval& i : intervals) {
    const double miss = std::fabs(i.ppm - drift.ppm);
    if (miss > i.boundPpm + kToleratedWanderPpm) ++disagreeing;
    spread += (i.ppm - drift.ppm) * (i.ppm - drift.ppm) / (i.boundPpm * i.boundPpm);
  }
  if (disagreeing > kDisagreeingShare * static_cast<double>(intervals.size())) {
    drift.state = Drift::State::Disagree;
    return drift;
  }
  // The bounds are limits, not deviations: the common figure is known to
  // the tightest of them over the root of their number, or to the scatter.
  const double n = static_cast<double>(intervals.size());
  const double scatter = n > 1 ? std::sqrt(spread / weights / (n - 1)) : 0;
  drift.uncertaintyPpm = std::max(1 / std::sqrt(weights), scatter);
  drift.state = Drift::State::Known;
  return drift;
}

std::string DriftText(const Drift& drift) {
  char text[160];
  switch (drift.state) {
    case Drift::State::TooFew:
      return "not known yet: it needs two precise runs with nothing else setting the clock between them";
    case Drift::State::Disagree:
      std::snprintf(text, sizeof text,
                    "not known: the %d intervals between precise runs disagree too much to say",
                    drift.intervals);
      return text;
    case Drift::State::Known:
      break;
  }
  const double secondsADay = drift.ppm * 86400e-6;
  std::snprintf(text, sizeof text, "%+.2f ppm (+- %.2f ppm, %d interval%s): the clock %s %.3f s a day",
                drift.ppm, drift.uncertaintyPpm, drift.intervals, drift.intervals == 1 ? "" : "s",
                secondsADay >= 0 ? "gains" : "loses", std::fabs(secondsADay));
  return text;
}

namespace {

std::string LocalTime(std::int64_t timeMs, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm local{};
  char text[40] = {};
  if (localtime_r(&seconds, &local)) std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::string DriftPeriodText(const Drift& drift) {
  if (drift.intervals == 0 || drift.toMs <= drift.fromMs) return {};
  const long long seconds = static_cast<long long>((drift.toMs - drift.fromMs + 500) / 1000);
  const long long minutes = seconds < 60 ? 0 : (seconds + 30) / 60;
  const long long days = minutes / 1440;
  const long long hours = minutes % 1440 / 60;
  const long long rest = minutes % 60;
  std::string length;
  const auto part = [&length](long long count, const char* unit) {
    if (!length.empty()) length += ' ';
    length += std::to_string(count) + ' ' + unit;
  };
  if (days > 0) part(days, "d");
  if (hours > 0) part(hours, "h");
  if (rest > 0 && days == 0) part(rest, "min");
  if (length.empty()) part(seconds, "s");
  // Seconds in the times when the period is shorter than an hour.
  const char* format = minutes < 60 ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M";
  const std::string from = LocalTime(drift.fromMs, format);
  std::string to = LocalTime(drift.toMs, format);
  // The end's date only when it is not the start's.
  if (to.size() > 11 && to.compare(0, 11, from, 0, 11) == 0) to.erase(0, 11);
  return std::string("measured over ") + length + ", " + from + " to " + to + " local time";
}

}  // namespace history
