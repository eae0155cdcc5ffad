#include "sim/hold_simulation.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sim {
namespace {

// As the precise run has it: below this an offset is slewed, from it on stepped.
constexpr double kStepThresholdMs = 128;
// The records' dates: the computer's time of day, from a fixed day.
constexpr std::int64_t kStartMs = 1'767'225'600'000;  // 2026-01-01 00:00 UTC
constexpr const char* kPort = "/dev/ttyS0";

}  // namespace

const ReadingErrors& ErrorsOf(ReadingKind kind) {
  // From the benchmarks against the simulated clock and receiver (bench/):
  // bench_precise_reading --readings 40 (echo delay 1 ms, reply delay 5 ms,
  // jitter 2 ms) on an idle machine: whole lines |error| median 1.32 ms, 99 %
  // 5.58 ms, claimed bound median 10.4 ms; paced at 9600 baud median 3.38 ms,
  // 99 % 9.92 ms, bound 14.0 ms. (Busy building: whole lines 1.86 ms median.) bench_nmea_run --runs 10 (delay 70 ms +- 4 ms, calibrated):
  // median 0.38 ms, max 1.16 ms; its bound is the samples' spread plus 1 ms.
  // bench_nmea_run --pps: 99 % within 0.01 ms; bench_pps's target for the
  // stamp itself is 0.5 ms. The spread is the normal one whose median |error|
  // is the measured median (its tail is thinner than the measured one's).
  static const ReadingErrors kErrors[] = {
      {"command clock, whole lines", "command", 1.32 / 0.6745, 10.4},
      {"command clock, 9600 baud", "command", 3.38 / 0.6745, 14.0},
      {"NMEA receiver", "nmea", 0.38 / 0.6745, 5.0},
      {"NMEA receiver with PPS", "nmea", 0.2, 1.0},
  };
  return kErrors[static_cast<int>(kind)];
}

int HoldResult::RunsToRecover(double stepAtS, double withinPpm) const {
  int after = 0;
  for (const SimulatedRun& run : runs) {
    if (run.timeS < stepAtS) continue;
    ++after;
    if (std::fabs(run.heldAfterPpm - run.cancellingPpm) <= withinPpm) return after;
  }
  return -1;
}

HoldResult SimulateHold(const HoldScenario& scenario) {
  HoldResult result;
  ComputerClock clock(scenario.clock, scenario.seed);
  std::mt19937_64 random(scenario.seed ^ 0x9e3779b97f4a7c15ULL);
  const ReadingErrors& errors = ErrorsOf(scenario.reading);
  std::normal_distribution<double> readingError(0, errors.spreadMs);
  const history::Source source{kPort, errors.kind};

  double sumSquares = 0;
  long long samples = 0;
  for (int n = 0; n < scenario.runs; ++n) {
    SimulatedRun run;
    run.timeS = clock.NowS();
    run.trueOffsetMs = -clock.ErrorMs();
    run.heldBeforePpm = clock.FrequencyPpm();
    run.cancellingPpm = std::clamp(-clock.DriftPpm(), -history::kMaxFrequencyPpm, history::kMaxFrequencyPpm);

    // The reading: within its bound, unless it is one of the bad ones.
    double error = std::clamp(readingError(random), -errors.boundMs, errors.boundMs);
    for (const auto& bad : scenario.badReadings) {
      if (bad.run == n) error = bad.errorMs;
    }
    const double offsetMs = run.trueOffsetMs + error;

    history::Record& record = run.record;
    record.timeMs = kStartMs + std::llround(run.timeS * 1000 + clock.ErrorMs());
    record.program = "horalink-sync";
    record.mode = "precise";
    record.port = kPort;
    record.kind = errors.kind;
    record.durationMs = 1500;
    record.dryRun = scenario.dryRun;
    record.otherService = scenario.otherService;
    record.offsetMs = offsetMs;
    record.boundMs = errors.boundMs;
    record.outcome = history::Outcome::Slewed;  // until the run knows what it does

    const bool holding = scenario.hold && !scenario.otherService;
    if (holding) {
      const std::size_t first =
          result.records.size() > scenario.historyRecords ? result.records.size() - scenario.historyRecords : 0;
      const std::vector<history::Record> recent(result.records.begin() + static_cast<std::ptrdiff_t>(first),
                                                result.records.end());
      run.estimate = history::EstimateFrequency(recent, source, &record);
    }
    const bool known = run.estimate.state == history::FrequencyEstimate::State::Known;

    // What the run moves the clock by: the reading's offset, or, by the line,
    // what all the readings together say it is when they say it more closely.
    double correctionMs = offsetMs;
    if (holding && scenario.byLine && known && run.estimate.lineOffsetMs &&
        run.estimate.lineOffsetBoundMs < errors.boundMs) {
      correctionMs = *run.estimate.lineOffsetMs;
    }
    // A dry run's record says what it would have done, as the run's does.
    const bool slew = std::fabs(correctionMs) < kStepThresholdMs;
    record.outcome = slew ? history::Outcome::Slewed : history::Outcome::Set;
    record.correctionMs = correctionMs;
    if (!scenario.dryRun) {
      if (slew) {
        clock.Slew(correctionMs);
      } else {
        clock.Step(correctionMs);
      }
    }

    if (holding) {
      if (scenario.dryRun) {
        if (known) run.wouldSetPpm = history::CancellingFrequency(run.estimate);
      } else if (const auto next = history::NextHeldFrequency(clock.FrequencyPpm(), run.estimate)) {
        clock.SetFrequency(*next);
      }
    }
    run.heldAfterPpm = clock.FrequencyPpm();
    record.freqPpm = clock.FrequencyPpm();
    result.records.push_back(record);

    // Until the next run, the true offset every sampleS and just before it.
    double left = scenario.intervalS;
    while (left > 0) {
      const double stretch = std::min(scenario.sampleS, left);
      clock.Advance(stretch);
      left -= stretch;
      const double magnitude = std::fabs(clock.ErrorMs());
      run.largestAfterMs = std::max(run.largestAfterMs, magnitude);
      // The run that begins the count has slewed the offset the clock had
      // gathered before any frequency was held: counted once that is done.
      if (n + 1 > scenario.fromRun || (n + 1 == scenario.fromRun && clock.SlewLeftMs() == 0)) {
        result.maxOffsetMs = std::max(result.maxOffsetMs, magnitude);
        sumSquares += magnitude * magnitude;
        ++samples;
      }
    }
    result.runs.push_back(std::move(run));
  }
  result.rmsOffsetMs = samples > 0 ? std::sqrt(sumSquares / static_cast<double>(samples)) : 0;
  return result;
}

}  // namespace sim
