// The computer's clock's own frequency error, from the precise readings of one
// source (a port and its kind of clock), and the frequency to hold against it.
//
// Of the readings of one source, the offset would grow along a straight line
// if nothing were done to the clock: what the runs did between readings (the
// steps and slews of every source's runs, and the kernel frequency each run
// left in effect until the next) is added back, and the line's slope, fitted
// by weighted least squares (each reading weighted by its bound), is the
// clock's own drift. Readings of other sources are never compared with these:
// each kind and port has its own constant error. The chain of readings starts
// afresh after anything that changed the clock unrecorded: another time
// service, a reading handed to one, a step by a run that read nothing precisely,
// and readings that jump off the line together. Of the chain, the newest
// readings that lie along one line are fitted; a reading far off it is left
// out, and a change of the clock's rate is a bend in it. The slope's bound
// comes from the readings' bounds, narrowed to their scatter where the chain
// shows them to miss by far less.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/record.h"

namespace history {

// The kernel takes at most this much frequency correction either way.
inline constexpr double kMaxFrequencyPpm = 500;
// A reading bounded this tightly is a precise one; a wider one is the
// whole-second run's, good to a second at best.
inline constexpr double kPreciseBoundMs = 50;

struct Source {
  std::string port;
  std::string kind;
  bool operator==(const Source&) const = default;
};

struct FrequencyEstimate {
  enum class State {
    TooFew,       // fewer than two readings of the source to fit
    Disagree,     // the readings do not lie along one line within their bounds
    NotYetKnown,  // a line, but its slope's bound exceeds the slope itself
    Known,
  };
  State state = State::TooFew;
  // The clock's own rate error with the held frequency taken out; positive:
  // the computer's clock runs fast. Lies within driftPpm +- boundPpm.
  double driftPpm = 0;
  double boundPpm = 0;
  int readings = 0;  // readings that took part in the fit
  // The first and last reading's times (UTC ms since 1970); 0 when none.
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  // What the line says the offset (GPS time less the computer's, ms) was at
  // the source's latest reading (the current run's, when given and precise),
  // whether that reading took part or was left out as off the line: all the
  // readings' word on it, beside the reading's own. None without a line.
  std::optional<double> lineOffsetMs;
  double lineOffsetBoundMs = 0;  // it lies within lineOffsetMs +- this
};

// From `records` (oldest first, as Store::Read gives them), the estimate for
// `source`. With `current`, that run's record (not yet in the history) is the
// latest reading.
FrequencyEstimate EstimateFrequency(const std::vector<Record>& records, const Source& source,
                                    const Record* current = nullptr);

// The kernel frequency that cancels the drift: -driftPpm, within the kernel's
// limit. What a dry run names.
double CancellingFrequency(const FrequencyEstimate& estimate);

// The frequency to hold next, from `heldPpm` now: a damped step toward the
// cancelling frequency that never goes past what the estimate's bound allows
// (a bad reading cannot throw the clock off), within +-kMaxFrequencyPpm.
// Nothing when no change is called for, when the readings disagree, or from
// fewer than three readings (two always lie on a line, a bad one among them
// or not). A figure not yet known still brings a held frequency outside its
// bound back to the bound's edge.
std::optional<double> NextHeldFrequency(double heldPpm, const FrequencyEstimate& estimate);

}  // namespace history
