#include "history/frequency.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

namespace history {

namespace {

// A reading claiming less than this is taken at this: a bound of nothing
// would outweigh every other reading.
constexpr double kFinestBoundMs = 0.001;
// The kernel slews at most this fast; until a slew has run its course the
// offset is still moving by it.
constexpr double kSlewRatePpm = 500;
// Readings lie along the line when none misses it by more than this many
// times its bound (the bounds are limits: an honest reading misses by less
// than one), nor by more than this many times their scatter; and when the
// newest two or three do not miss it, together, to one side by more than
// this many times their scatter.
constexpr double kFitsTheLine = 2;
constexpr double kFitsTheScatter = 4;
constexpr double kNewestOffToOneSide = 3;
// A bend in the line, with two readings or more after it, that takes more
// than this out of the misses, squared and in scatters, is a change of the
// clock's rate (about 4 scatters: a bend at every reading is tried).
constexpr double kBendGain = 16;
// A reading missing the line through its neighbours by more than this many
// times their scatter may be a bad one.
constexpr double kOffTheLine = 3;
// The scatter is taken from the readings from this many on; fewer say too
// little of it, and their bounds alone count.
constexpr std::size_t kFewestForScatter = 5;
// Readings scattering less than this share of their bounds are taken to.
constexpr double kFinestScatter = 0.05;
// The newest readings of the chain that a fit looks at: older ones say little
// more, and a clock's rate wanders in the meantime.
constexpr std::size_t kMostReadings = 128;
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
  double movedMs = 0;  // what was taken out of it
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
      p.movedMs = moved;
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

// How far readings miss the truth, as a share of their bounds: 1 when they
// may miss by all of it; less when they are seen to scatter less.
struct Scatter {
  double share = 1;
  std::size_t samples = 0;  // how many told it
};

struct Line {
  bool fitted = false;
  double slope = 0;     // ms a second
  double boundPpm = 0;  // the slope's bound
  double meanX = 0;
  double meanY = 0;
  double weights = 0;
  double sxx = 0;
  double spread = 0;   // the misses' mean square, in bounds
  double scatter = 1;  // the same, when wider than the bounds

  // What the line says at `x`, and the square of how far it may be off there
  // when the readings miss by their bounds.
  double At(double x) const { return meanY + slope * (x - meanX); }
  double Variance(double x) const { return 1 / weights + (x - meanX) * (x - meanX) / sxx; }
};

// Two-sided 95 % point of Student's t with `freedom` degrees of freedom.
double StudentT95(std::size_t freedom) {
  static constexpr double kPoints[] = {12.71, 4.30, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31, 2.26, 2.23};
  if (freedom <= std::size(kPoints)) return kPoints[freedom - 1];
  return 1.96 + 2.7 / static_cast<double>(freedom);
}

// How much of the bound that the readings' bounds give the slope its bound
// is, from the scatter of the chain's readings, else of the fit's own (its
// misses' mean square, in bounds, with `freedom` degrees of freedom).
double BoundFactor(const Scatter& scatter, double spread, std::size_t freedom) {
  if (scatter.samples > 0)
    return std::min(1.0, std::max(StudentT95(scatter.samples) * scatter.share, 1.96 * std::sqrt(spread)));
  if (spread < 1 && freedom > 0) return std::min(1.0, StudentT95(freedom) * std::sqrt(spread));
  return 1;
}

// The weighted least-squares line through points[i] for the `in` given, each
// weighted by the inverse square of its bound. The slope's bound comes from
// the readings' bounds, and from their scatter.
Line Fit(const std::vector<Point>& points, const std::vector<std::size_t>& in, const Scatter& scatter) {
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
  line.spread = spread;
  line.scatter = std::max(1.0, spread);
  // The bounds are limits: readings mostly miss by far less. Where they lie
  // closer to the line than their bounds say, the slope is known better, to
  // what their scatter shows (the chain's, else this line's), with the
  // allowance few readings call for (the 95 % point of Student's t).
  // ms a second is a thousandth: a thousand ppm.
  line.boundPpm = BoundFactor(scatter, spread, freedom) * std::sqrt(line.scatter / line.sxx) * 1e3;
  line.fitted = true;
  return line;
}

// Whether points[i] may be a bad reading: far off the line through its
// neighbours (two each side where there are, four in all where there are). A
// reading that the readings after it bear out is none: the newest ones are
// judged by those before them, so that a change of the clock's rate shows as
// one once a second reading follows the first.
bool MayBeBad(const std::vector<Point>& points, std::size_t i, const Scatter& scatter) {
  std::vector<std::size_t> near;
  const std::size_t later = std::min<std::size_t>(2, points.size() - 1 - i);
  for (std::size_t j = 1; j <= later; ++j) near.push_back(i + j);
  for (std::size_t j = 1; j <= i && near.size() < 4; ++j) near.push_back(i - j);
  if (near.size() < 3) return false;
  const Line line = Fit(points, near, scatter);
  if (!line.fitted) return false;
  const Point& p = points[i];
  // The neighbours' own scatter where it is wider than the chain's.
  const double share = std::sqrt(std::max(scatter.share * scatter.share, line.spread));
  const double allowed = share * std::sqrt(p.boundMs * p.boundMs + line.Variance(p.x));
  return std::fabs(p.y - line.At(p.x)) > kOffTheLine * allowed;
}

// A line with a bend: the readings up to points[in[at]] along one slope,
// those after it along another, the two meeting there.
struct Bend {
  bool fitted = false;
  std::size_t at = 0;
  double gain = 0;      // what it takes out of the straight line's misses, squared, in bounds
  double worst = 0;     // its largest miss, in bounds
  double misses = 0;    // its misses, squared, in bounds
  double slope = 0;     // after the bend, ms a second
  double variance = 0;  // of that slope, when the readings miss by their bounds
  // The same for a jump instead, the readings after points[in[jumpAt]] all
  // off by one amount: what it would take out.
  std::size_t jumpAt = 0;
  double jumpGain = 0;
  double atNewest = 0;  // what it says at the chain's newest reading, ms
  double atNewestVariance = 0;  // of that, when the readings miss by their bounds
};

// Of the bends at each reading with two or more after it and three or more
// up to it, the one that takes most out of the misses of the straight `line`
// through the readings `in`; and likewise of the jumps. The bend adds to the line a ramp that starts at
// it, less what of the ramp the line itself could follow; what that takes
// out, and the slope it leaves after the bend, come from sums over the
// readings after the bend, gathered from the newest back.
Bend BestBend(const std::vector<Point>& points, const std::vector<std::size_t>& in, const Line& line) {
  Bend best;
  if (in.size() < 5) return best;
  // In hours from the line's middle, so that the sums stay of one size.
  const auto hours = [&](std::size_t i) { return (points[i].x - line.meanX) / 3600; };
  const double sxx = line.sxx / (3600.0 * 3600.0);
  double straight = 0;
  for (const std::size_t i : in) {
    const double miss = (points[i].y - line.At(points[i].x)) / points[i].boundMs;
    straight += miss * miss;
  }
  double sw = 0, swu = 0, swuu = 0, swe = 0, swue = 0;
  double rampShare = 0;  // of the best: how much of the ramp the line follows, as a slope
  double rampMean = 0;
  double rampGain = 0;   // its height, ms an hour
  double bestZz = 0;
  for (std::size_t j = in.size() - 1; j >= 3; --j) {
    const Point& p = points[in[j]];
    const double w = 1 / (p.boundMs * p.boundMs);
    const double u = hours(in[j]);
    const double e = p.y - line.At(p.x);
    sw += w;
    swu += w * u;
    swuu += w * u * u;
    swe += w * e;
    swue += w * u * e;
    if (in.size() - j < 2) continue;
    // The ramp z = u - bend after the bend, 0 before it.
    const double bend = hours(in[j - 1]);
    const double swz = swu - bend * sw;
    const double swzz = swuu - 2 * bend * swu + bend * bend * sw;
    const double swzu = swuu - bend * swu;
    const double ze = swue - bend * swe;
    // A jump: 1 after it.
    const double jj = sw - sw * sw / line.weights - swu * swu / sxx;
    if (jj > 1e-12 * sw && swe * swe / jj > best.jumpGain) {
      best.jumpGain = swe * swe / jj;
      best.jumpAt = j - 1;
    }
    // Two readings after a bend tell it from a jump no better than their
    // scatter does: a bend needs three.
    if (in.size() - j < 3) continue;
    const double zz = swzz - swz * swz / line.weights - swzu * swzu / sxx;
    if (!(zz > 1e-12 * swzz)) continue;
    const double gain = ze * ze / zz;
    if (gain > best.gain) {
      best.fitted = true;
      best.at = j - 1;
      best.gain = gain;
      rampShare = swzu / sxx;
      rampMean = swz / line.weights;
      rampGain = ze / zz;
      bestZz = zz;
      best.slope = (line.slope * 3600 + rampGain * (1 - rampShare)) / 3600;
      best.variance = (1 / sxx + (1 - rampShare) * (1 - rampShare) / zz) / (3600.0 * 3600.0);
    }
  }
  if (!best.fitted) return best;
  const double bend = hours(in[best.at]);
  for (const std::size_t i : in) {
    const double u = hours(i);
    const double ramp = std::max(u - bend, 0.0) - rampMean - rampShare * u;
    const double miss = (points[i].y - line.At(points[i].x) - rampGain * ramp) / points[i].boundMs;
    best.worst = std::max(best.worst, std::fabs(miss));
  }
  best.misses = std::max(straight - best.gain, 0.0);
  // The chain's newest reading is at 0.
  const double newest = -line.meanX / 3600;
  const double rampThere = std::max(newest - bend, 0.0) - rampMean - rampShare * newest;
  best.atNewest = line.At(0) + rampGain * rampThere;
  best.atNewestVariance = line.Variance(0) + rampThere * rampThere / bestZz;
  return best;
}

struct WindowFit {
  bool fits = false;
  // Where the readings jump: something set the clock unrecorded after
  // points[jumpAfter]; nothing before it can be compared with what follows.
  std::optional<std::size_t> jumpAfter;
  double slope = 0;  // ms a second
  double boundPpm = 0;
  double atNewestMs = 0;  // what the line says at the chain's newest reading
  double atNewestBoundMs = 0;
  int readings = 0;
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
};

// Fits the line to points[first...], leaving out now and then a reading that
// may be bad and misses the line by far more than its bound. Two such readings
// side by side, off to the same side, are no bad readings but a change of the
// clock's rate: the points do not fit one line then, unless it bends under the
// newest few (the rate changed there) and the slope is the one after the bend.
WindowFit FitWindow(const std::vector<Point>& points, const std::vector<bool>& mayBeBad, std::size_t first,
                    const Scatter& scatter) {
  WindowFit result;
  const std::size_t k = points.size() - first;
  std::vector<int> out(points.size(), 0);  // 0: in; -1 or +1: left out, below or above the line
  const std::size_t mostOut = k >= 4 ? std::max<std::size_t>(1, k / 4) : 0;
  const double limit = std::min(kFitsTheLine, kFitsTheScatter * scatter.share);
  std::size_t leftOut = 0;
  std::vector<std::size_t> in;
  Line line;
  bool straight = false;
  for (;;) {
    in.clear();
    for (std::size_t i = first; i < points.size(); ++i)
      if (out[i] == 0) in.push_back(i);
    line = Fit(points, in, scatter);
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
    if (worst <= limit) {
      straight = true;
      break;
    }
    if (leftOut >= mostOut || !mayBeBad[worstAt]) break;
    if ((worstAt > first && out[worstAt - 1] == worstSide) ||
        (worstAt + 1 < points.size() && out[worstAt + 1] == worstSide))
      break;
    out[worstAt] = worstSide;
    ++leftOut;
  }

  // A change of the clock's rate: the bend that takes out most, if it takes
  // out more than scatter would.
  const Bend best = BestBend(points, in, line);
  const double gainAllowed = kBendGain * scatter.share * scatter.share;
  // A jump that says more than any bend: the clock was set unrecorded (as at
  // a restart, from the hardware clock).
  if (best.jumpGain > gainAllowed && best.jumpGain >= best.gain) {
    result.jumpAfter = in[best.jumpAt];
    return result;
  }
  if (best.fitted && best.gain > gainAllowed && best.worst <= limit) {
    const std::size_t freedom = in.size() - 3;
    const double spread = best.misses / static_cast<double>(freedom);
    result.fits = true;
    result.slope = best.slope;
    result.atNewestMs = best.atNewest;
    result.atNewestBoundMs =
        BoundFactor(scatter, spread, freedom) * std::sqrt(std::max(1.0, spread) * best.atNewestVariance);
    result.boundPpm =
        BoundFactor(scatter, spread, freedom) * std::sqrt(std::max(1.0, spread) * best.variance) * 1e3;
    // The readings from the bend on tell the slope; the earlier ones where
    // it starts.
    result.readings = static_cast<int>(in.size() - best.at);
    result.fromMs = points[in[best.at]].timeMs;
    result.toMs = points[in.back()].timeMs;
    return result;
  }
  if (!straight) return result;
  // A change shows too in the newest readings missing the line to one side,
  // each by less than would be off.
  for (std::size_t newest = 2; newest <= 3 && newest + 2 <= in.size(); ++newest) {
    double misses = 0;
    for (std::size_t j = in.size() - newest; j < in.size(); ++j)
      misses += (points[in[j]].y - line.At(points[in[j]].x)) / points[in[j]].boundMs;
    if (std::fabs(misses) / std::sqrt(static_cast<double>(newest)) > kNewestOffToOneSide * scatter.share)
      return result;
  }
  result.fits = true;
  result.slope = line.slope;
  result.atNewestMs = line.At(0);
  result.atNewestBoundMs =
      BoundFactor(scatter, line.spread, in.size() - 2) * std::sqrt(line.scatter * line.Variance(0));
  result.boundPpm = line.boundPpm;
  result.readings = static_cast<int>(in.size());
  result.fromMs = points[in.front()].timeMs;
  result.toMs = points[in.back()].timeMs;
  return result;
}

// How far the chain's readings miss the truth, as a share of their bounds:
// from how far each misses the straight line between its neighbours, which
// no drift moves and a change of it or a bad reading moves for one or three
// only (the median of the misses, squared, is 0.455 of the normal scatter's).
Scatter ScatterOf(const std::vector<Point>& points) {
  Scatter scatter;
  std::vector<double> misses;
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const Point& before = points[i - 1];
    const Point& after = points[i + 1];
    const double along = (points[i].x - before.x) / (after.x - before.x);
    const double miss = points[i].y - ((1 - along) * before.y + along * after.y);
    const double allowed = points[i].boundMs * points[i].boundMs +
                           (1 - along) * (1 - along) * before.boundMs * before.boundMs +
                           along * along * after.boundMs * after.boundMs;
    misses.push_back(miss * miss / allowed);
  }
  if (misses.size() < kFewestForScatter) return scatter;
  const auto middle = misses.begin() + static_cast<std::ptrdiff_t>(misses.size() / 2);
  std::nth_element(misses.begin(), middle, misses.end());
  scatter.share = std::clamp(std::sqrt(*middle / 0.455), kFinestScatter, 1.0);
  scatter.samples = misses.size();
  return scatter;
}

FrequencyEstimate FromLine(const WindowFit& fit, const Point& newest) {
  FrequencyEstimate estimate;
  estimate.lineOffsetMs = -(fit.atNewestMs + newest.movedMs);
  estimate.lineOffsetBoundMs = fit.atNewestBoundMs;
  estimate.driftPpm = fit.slope * 1e3;
  estimate.boundPpm = fit.boundPpm;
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
  const Scatter scatter = ScatterOf(chain);
  std::vector<bool> mayBeBad(chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) mayBeBad[i] = MayBeBad(chain, i, scatter);
  if (chain.size() == 2) {
    const WindowFit fit = FitWindow(chain, mayBeBad, 0, scatter);
    return fit.fits ? FromLine(fit, chain.back()) : estimate;
  }
  // The longest run of newest readings that lies along one line: the window
  // grows with every reading that fits, and gives up its oldest ones when the
  // newest no longer do (the clock's rate has changed).
  // Past a jump, the readings start afresh.
  for (std::size_t first = 0; first + 3 <= chain.size(); ++first) {
    const WindowFit fit = FitWindow(chain, mayBeBad, first, scatter);
    if (fit.fits) return FromLine(fit, chain.back());
    if (fit.jumpAfter && *fit.jumpAfter >= first) first = *fit.jumpAfter;
  }
  estimate.state = FrequencyEstimate::State::Disagree;
  return estimate;
}

double CancellingFrequency(const FrequencyEstimate& estimate) {
  return std::clamp(-estimate.driftPpm, -kMaxFrequencyPpm, kMaxFrequencyPpm);
}

std::optional<double> NextHeldFrequency(double heldPpm, const FrequencyEstimate& estimate) {
  using State = FrequencyEstimate::State;
  if (estimate.state != State::Known && estimate.state != State::NotYetKnown) return std::nullopt;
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
