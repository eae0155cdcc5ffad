#include "history/frequency.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

namespace history {

namespace {

// A reading this wide is the whole-second run's, not a precise one.
constexpr double kPreciseBoundMs = 50;
// A reading claiming less than this is taken at this: a bound of nothing
// would outweigh every other reading.
constexpr double kFinestBoundMs = 0.001;
// The kernel slews at most this fast; until a slew has run its course the
// offset is still moving by it.
constexpr double kSlewRatePpm = 500;
// Readings lie along the line when none misses it by more than this many
// times its bound (the bounds are limits: an honest reading misses by less
// than one); a reading missing the line through its neighbours by more than
// this many times what they allow may be a bad one.
constexpr double kFitsTheLine = 2;
constexpr double kOffTheLine = 3;
// The newest readings of the chain that a fit looks at: older ones say little
// more, and a clock's rate wanders in the meantime.
constexpr std::size_t kMostReadings = 256;
// Two readings always lie on a line: a bad one cannot be told from a drift
// until a third reading shows which. The frequency is held from three.
constexpr int kFewestToHold = 3;

// One reading, with what was done to the clock before it taken out: `y` is
// the computer's clock's error as it would be had nothing been done since the
// chain began, so that the readings lie along a line whose slope is the drift.
struct Point {
  double x = 0;  // seconds after the chain's newest reading (so, negative)
  double y = 0;  // milliseconds
  double boundMs = 0;
  std::int64_t timeMs = 0;
};

bool PreciseReading(const Record& r) {
  return r.offsetMs && r.boundMs && std::isfinite(*r.offsetMs) && std::isfinite(*r.boundMs) &&
         *r.boundMs >= 0 && *r.boundMs <= kPreciseBoundMs &&
         (r.outcome == Outcome::Set || r.outcome == Outcome::Slewed || r.outcome == Outcome::Read);
}

// What the run did to the clock, by its record: a dry run, a read or a
// failure did nothing, whatever figure it kept.
double Applied(const Record& r) {
  if (r.dryRun || !r.correctionMs || !std::isfinite(*r.correctionMs)) return 0;
  if (r.outcome != Outcome::Set && r.outcome != Outcome::Slewed) return 0;
  return *r.correctionMs;
}

// The readings of `source` since the last break, oldest first, at most the
// newest kMostReadings of them.
std::vector<Point> Chain(const std::vector<Record>& records, const Source& source,
                         const Record* current) {
  std::vector<Point> chain;
  // In milliseconds since the chain began: what the runs moved the clock by,
  // and what the held frequency moved it by.
  double moved = 0;
  double heldPpm = 0;  // the kernel frequency last known to be held
  bool haveLast = false;
  std::int64_t lastMs = 0;
  double slewUntilMs = -std::numeric_limits<double>::infinity();
  const auto restart = [&] {
    chain.clear();
    moved = 0;
    slewUntilMs = -std::numeric_limits<double>::infinity();
  };
  const auto visit = [&](const Record& r, bool latest) {
    if (haveLast) {
      // A clock that went back past the last run: something set it unrecorded.
      if (r.timeMs < lastMs) restart();
      else moved += heldPpm * 1e-6 * static_cast<double>(r.timeMs - lastMs);
    }
    haveLast = true;
    lastMs = r.timeMs;
    if (r.otherService || r.outcome == Outcome::Fed) {
      // Another time service may have steered the clock any way since.
      restart();
      if (r.freqPpm && std::isfinite(*r.freqPpm)) heldPpm = *r.freqPpm;
      return;
    }
    const bool precise = PreciseReading(r);
    const double t = static_cast<double>(r.timeMs);
    if (precise && r.port == source.port && r.kind == source.kind && t >= slewUntilMs &&
        (chain.empty() || r.timeMs > chain.back().timeMs)) {
      Point p;
      p.timeMs = r.timeMs;
      // The error is the computer's clock less GPS time: the offset negated.
      p.y = -*r.offsetMs - moved;
      p.boundMs = std::max(*r.boundMs, kFinestBoundMs);
      chain.push_back(p);
    }
    // The current run's change, if any, comes after its reading: nothing later
    // in this estimate sees it.
    if (latest) return;
    const double applied = Applied(r);
    if (applied != 0) {
      if (!precise) {
        // The whole-second run's step is known only to its second.
        restart();
      } else {
        moved += applied;
        if (r.outcome == Outcome::Slewed) {
          const double ends = t + std::max(r.durationMs, 0.0) + std::fabs(applied) / (kSlewRatePpm * 1e-6);
          slewUntilMs = std::max(slewUntilMs, ends);
        }
      }
    }
    if (r.freqPpm && std::isfinite(*r.freqPpm)) heldPpm = *r.freqPpm;
  };
  for (const Record& r : records) visit(r, false);
  if (current) visit(*current, true);

  if (chain.size() > kMostReadings)
    chain.erase(chain.begin(), chain.end() - static_cast<std::ptrdiff_t>(kMostReadings));
  if (!chain.empty()) {
    const std::int64_t newest = chain.back().timeMs;
    for (Point& p : chain) p.x = static_cast<double>(p.timeMs - newest) / 1000;
  }
  return chain;
}

struct Line {
  bool fitted = false;
  double slope = 0;     // ms a second
  double boundPpm = 0;  // the slope's bound
  double meanX = 0;
  double meanY = 0;
  double weights = 0;
  double sxx = 0;
  double scatter = 1;  // the misses' spread against the bounds, when wider

  // What the line says at `x`, and how far it may be off there, in bounds.
  double At(double x) const { return meanY + slope * (x - meanX); }
  double Spread(double x) const { return scatter * (1 / weights + (x - meanX) * (x - meanX) / sxx); }
};

// Two-sided 95 % point of Student's t with `freedom` degrees of freedom.
double StudentT95(std::size_t freedom) {
  static constexpr double kPoints[] = {12.71, 4.30, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31, 2.26, 2.23};
  if (freedom <= std::size(kPoints)) return kPoints[freedom - 1];
  return 1.96 + 2.7 / static_cast<double>(freedom);
}

// The weighted least-squares line through points[i] for the `in` given, each
// weighted by the inverse square of its bound. The slope's bound comes from
// the readings' bounds, and from their scatter.
Line Fit(const std::vector<Point>& points, const std::vector<std::size_t>& in) {
  Line line;
  if (in.size() < 2) return line;
  for (const std::size_t i : in) {
    const double w = 1 / (points[i].boundMs * points[i].boundMs);
    line.weights += w;
    line.meanX += w * points[i].x;
    line.meanY += w * points[i].y;
  }
  line.meanX /= line.weights;
  line.meanY /= line.weights;
  double sxy = 0;
  for (const std::size_t i : in) {
    const double w = 1 / (points[i].boundMs * points[i].boundMs);
    const double dx = points[i].x - line.meanX;
    line.sxx += w * dx * dx;
    sxy += w * dx * (points[i].y - line.meanY);
  }
  if (!(line.sxx > 0)) return line;
  line.slope = sxy / line.sxx;
  double chi2 = 0;
  for (const std::size_t i : in) {
    const double miss = (points[i].y - line.At(points[i].x)) / points[i].boundMs;
    chi2 += miss * miss;
  }
  const std::size_t freedom = in.size() - 2;
  const double spread = freedom > 0 ? chi2 / static_cast<double>(freedom) : 0;
  line.scatter = std::max(1.0, spread);
  // The bounds are limits: readings mostly miss by far less. Where they lie
  // closer to the line than their bounds say, the slope is known better, to
  // what their scatter shows with the allowance few readings call for (the
  // 95 % point of Student's t), never to less.
  double factor = 1;
  if (spread < 1 && freedom > 0) factor = std::min(1.0, StudentT95(freedom) * std::sqrt(spread));
  // ms a second is a thousandth: a thousand ppm.
  line.boundPpm = factor * std::sqrt(line.scatter / line.sxx) * 1e3;
  line.fitted = true;
  return line;
}

// Whether points[i] may be a bad reading: far off the line through its
// neighbours (two each side where there are, four in all where there are). A
// reading that the readings after it bear out is none: the newest ones are
// judged by those before them, so that a change of the clock's rate shows as
// one once a second reading follows the first.
bool MayBeBad(const std::vector<Point>& points, std::size_t i) {
  std::vector<std::size_t> near;
  const std::size_t later = std::min<std::size_t>(2, points.size() - 1 - i);
  for (std::size_t j = 1; j <= later; ++j) near.push_back(i + j);
  for (std::size_t j = 1; j <= i && near.size() < 4; ++j) near.push_back(i - j);
  if (near.size() < 3) return false;
  const Line line = Fit(points, near);
  if (!line.fitted) return false;
  const Point& p = points[i];
  const double allowed = std::sqrt(p.boundMs * p.boundMs + line.Spread(p.x));
  return std::fabs(p.y - line.At(p.x)) > kOffTheLine * allowed;
}

struct WindowFit {
  bool fits = false;
  Line line;
  int readings = 0;
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
};

// Fits the line to points[first...], leaving out now and then a reading that
// may be bad and misses the line by far more than its bound. Two such readings
// side by side, off to the same side, are no bad readings but a change of the
// clock's rate: the points do not fit one line then.
WindowFit FitWindow(const std::vector<Point>& points, const std::vector<bool>& mayBeBad, std::size_t first) {
  WindowFit result;
  const std::size_t k = points.size() - first;
  std::vector<int> out(points.size(), 0);  // 0: in; -1 or +1: left out, below or above the line
  const std::size_t mostOut = k >= 4 ? std::max<std::size_t>(1, k / 4) : 0;
  std::size_t leftOut = 0;
  std::vector<std::size_t> in;
  for (;;) {
    in.clear();
    for (std::size_t i = first; i < points.size(); ++i)
      if (out[i] == 0) in.push_back(i);
    const Line line = Fit(points, in);
    if (!line.fitted) return result;
    // Each miss against what the reading's own bound and the line's leverage
    // on it allow: a reading far from the others pulls the line toward itself.
    double worst = 0;
    std::size_t worstAt = 0;
    int worstSide = 0;
    for (const std::size_t i : in) {
      const double b = points[i].boundMs;
      const double dx = points[i].x - line.meanX;
      const double leverage = (1 / line.weights + dx * dx / line.sxx) / (b * b);
      const double miss = points[i].y - line.At(points[i].x);
      const double score = std::fabs(miss) / (b * std::sqrt(std::max(1 - leverage, 1e-6)));
      if (score > worst) {
        worst = score;
        worstAt = i;
        worstSide = miss < 0 ? -1 : 1;
      }
    }
    if (worst <= kFitsTheLine) {
      result.fits = true;
      result.line = line;
      result.readings = static_cast<int>(in.size());
      result.fromMs = points[in.front()].timeMs;
      result.toMs = points[in.back()].timeMs;
      return result;
    }
    if (leftOut >= mostOut || !mayBeBad[worstAt]) return result;
    if ((worstAt > first && out[worstAt - 1] == worstSide) ||
        (worstAt + 1 < points.size() && out[worstAt + 1] == worstSide))
      return result;
    out[worstAt] = worstSide;
    ++leftOut;
  }
}

FrequencyEstimate FromLine(const WindowFit& fit) {
  FrequencyEstimate estimate;
  estimate.driftPpm = fit.line.slope * 1e3;
  estimate.boundPpm = fit.line.boundPpm;
  estimate.readings = fit.readings;
  estimate.fromMs = fit.fromMs;
  estimate.toMs = fit.toMs;
  estimate.state = estimate.boundPpm >= std::fabs(estimate.driftPpm) ? FrequencyEstimate::State::NotYetKnown
                                                                     : FrequencyEstimate::State::Known;
  return estimate;
}

}  // namespace

FrequencyEstimate EstimateFrequency(const std::vector<Record>& records, const Source& source,
                                    const Record* current) {
  const std::vector<Point> chain = Chain(records, source, current);
  FrequencyEstimate estimate;
  estimate.readings = static_cast<int>(chain.size());
  if (!chain.empty()) {
    estimate.fromMs = chain.front().timeMs;
    estimate.toMs = chain.back().timeMs;
  }
  if (chain.size() < 2) return estimate;
  std::vector<bool> mayBeBad(chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) mayBeBad[i] = MayBeBad(chain, i);
  if (chain.size() == 2) {
    const WindowFit fit = FitWindow(chain, mayBeBad, 0);
    return fit.fits ? FromLine(fit) : estimate;
  }
  // The longest run of newest readings that lies along one line: the window
  // grows with every reading that fits, and gives up its oldest ones when the
  // newest no longer do (the clock's rate has changed).
  for (std::size_t first = 0; first + 3 <= chain.size(); ++first) {
    const WindowFit fit = FitWindow(chain, mayBeBad, first);
    if (fit.fits) return FromLine(fit);
  }
  estimate.state = FrequencyEstimate::State::Disagree;
  return estimate;
}

double CancellingFrequency(const FrequencyEstimate& estimate) {
  return std::clamp(-estimate.driftPpm, -kMaxFrequencyPpm, kMaxFrequencyPpm);
}

std::optional<double> NextHeldFrequency(double heldPpm, const FrequencyEstimate& estimate) {
  if (estimate.state != FrequencyEstimate::State::Known && estimate.state != FrequencyEstimate::State::NotYetKnown)
    return std::nullopt;
  if (estimate.readings < kFewestToHold) return std::nullopt;
  if (!std::isfinite(heldPpm) || !std::isfinite(estimate.driftPpm) || !std::isfinite(estimate.boundPpm))
    return std::nullopt;
  // The cancelling frequency lies somewhere within the bound of -drift: go
  // only as far as the bound's nearer edge, never past where it may lie.
  const double cancelling = -estimate.driftPpm;
  const double low = cancelling - estimate.boundPpm;
  const double high = cancelling + estimate.boundPpm;
  double next = heldPpm;
  if (heldPpm < low) next = low;
  else if (heldPpm > high) next = high;
  else return std::nullopt;
  next = std::clamp(next, -kMaxFrequencyPpm, kMaxFrequencyPpm);
  if (next == heldPpm) return std::nullopt;
  return next;
}

}  // namespace history
