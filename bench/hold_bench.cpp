// How well the hold keeps the time between runs: the computer's clock of
// sim/computer_clock.h in virtual time, set by the precise run's slews and
// steps every interval, once with the frequency held from the history's own
// estimate (history/frequency.h), each run slewing its reading's offset or
// (by the line) what the estimate's line says the offset is, and once running
// free (Hold=Off). For each interval and drift, the largest and the RMS
// |offset| between runs, sampled from after the third run on, held beside
// free; then the targets:
//   - hourly runs, a clock 20 ppm off (72 ms an hour free), command-clock
//     readings: the largest offset at most 3 ms, the RMS at most 1 ms;
//   - a step of 1 ppm in the clock's rate followed within three runs (the
//     frequency held cancelling the new rate to within a quarter of the step).
//
//   bench_hold [--weeks N] [--reading whole|uart|nmea|pps] [--walk PPM] [--seed N]
//
// Defaults: a week of runs at each interval, the command clock's readings on
// a port that hands over whole lines, a random walk of the rate of 0.1 ppm a
// day, seed 1. A benchmark prints; it never fails a test. Takes seconds.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_stats.h"
#include "sim/hold_simulation.h"

namespace {

constexpr double kTargetMaxMs = 3.0;
constexpr double kTargetRmsMs = 1.0;
constexpr int kTargetRecoveryRuns = 3;
constexpr double kStepPpm = 1.0;

// Free: Hold=Off. Held: each run slews its reading's offset. By the line:
// held, each run slews what the estimate's line says the offset is.
enum class Way { Free, Held, ByLine };

sim::HoldResult Simulate(sim::ReadingKind reading, double intervalS, double driftPpm, Way way, double weeks,
                         double walkPpmPerDay, std::uint64_t seed, double stepAtS = -1) {
  sim::HoldScenario s;
  s.reading = reading;
  s.intervalS = intervalS;
  s.runs = static_cast<int>(std::ceil(weeks * 7 * 86'400 / intervalS));
  s.hold = way != Way::Free;
  s.byLine = way == Way::ByLine;
  s.clock.driftPpm = driftPpm;
  s.clock.walkPpmPerDay = walkPpmPerDay;
  s.clock.stepAtS = stepAtS;
  s.clock.stepPpm = kStepPpm;
  s.sampleS = std::min(10.0, intervalS / 10);
  s.seed = seed;
  return sim::SimulateHold(s);
}

// The RMS of the frequency held less the one that cancels the clock's rate,
// from the third run on.
double FrequencyErrorRms(const sim::HoldResult& r) {
  double sum = 0;
  int n = 0;
  for (std::size_t i = 2; i < r.runs.size(); ++i) {
    const double e = r.runs[i].heldAfterPpm - r.runs[i].cancellingPpm;
    sum += e * e;
    ++n;
  }
  return n > 0 ? std::sqrt(sum / n) : NAN;
}

const char* Met(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  double weeks = 1;
  double walk = 0.1;
  int seed = 1;
  sim::ReadingKind reading = sim::ReadingKind::CommandWhole;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    bool ok = false;
    int weeksWhole = 0;
    if (std::strcmp(argv[i], "--weeks") == 0 && hasValue) {
      ok = ParseInt(argv[++i], 1, 52, weeksWhole);
      weeks = weeksWhole;
    } else if (std::strcmp(argv[i], "--walk") == 0 && hasValue) {
      char* end = nullptr;
      walk = std::strtod(argv[++i], &end);
      ok = *end == '\0' && walk >= 0 && walk <= 10;
    } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
      ok = ParseInt(argv[++i], 0, 1'000'000, seed);
    } else if (std::strcmp(argv[i], "--reading") == 0 && hasValue) {
      const std::string kind = argv[++i];
      ok = true;
      if (kind == "whole") reading = sim::ReadingKind::CommandWhole;
      else if (kind == "uart") reading = sim::ReadingKind::CommandUart;
      else if (kind == "nmea") reading = sim::ReadingKind::Nmea;
      else if (kind == "pps") reading = sim::ReadingKind::Pps;
      else ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "usage: bench_hold [--weeks N] [--reading whole|uart|nmea|pps] [--walk PPM] [--seed N]\n");
      return 2;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const sim::ReadingErrors& errors = sim::ErrorsOf(reading);
  std::printf("Holding the time between runs, simulated: %g week(s) of runs at each interval, readings of the %s\n"
              "(error spread %.2f ms, bound %.1f ms), the clock's rate walking %.2f ppm a day; |offset| between runs\n"
              "from after the third run, in ms; the frequency held less the one that cancels the rate, RMS in ppm\n",
              weeks, errors.name, errors.spreadMs, errors.boundMs, walk);
  std::printf("  interval  drift |   held max   held RMS  freq err |   line max   line RMS |   free max   free RMS\n");
  for (const double interval : {60.0, 600.0, 3600.0}) {
    for (const double drift : {5.0, 20.0, 50.0}) {
      const auto seedFor = static_cast<std::uint64_t>(seed) * 1000 + static_cast<std::uint64_t>(interval + drift);
      // The clock runs slow by `drift`: GPS time gains on it, as against clocksim --drift.
      const sim::HoldResult held = Simulate(reading, interval, -drift, Way::Held, weeks, walk, seedFor);
      const sim::HoldResult line = Simulate(reading, interval, -drift, Way::ByLine, weeks, walk, seedFor);
      const sim::HoldResult free = Simulate(reading, interval, -drift, Way::Free, weeks, walk, seedFor);
      std::printf("  %6.0f s %3.0f ppm | %10.3f %10.3f %9.3f | %10.3f %10.3f | %10.3f %10.3f\n", interval, drift,
                  held.maxOffsetMs, held.rmsOffsetMs, FrequencyErrorRms(held), line.maxOffsetMs, line.rmsOffsetMs,
                  free.maxOffsetMs, free.rmsOffsetMs);
    }
  }
  // The same hourly runs at 20 ppm, and a step of 1 ppm half way between
  // the tenth and the eleventh run, for each kind of reading.
  const double stepAtS = 10.5 * 3600;
  std::printf("hourly runs, 20 ppm, by kind of reading (the step: 1 ppm, without the walk; followed: the frequency\n"
              "held cancels the new rate to within a quarter of the step):\n");
  std::printf("  %-28s |   held max   held RMS   followed |   line max   line RMS   followed\n", "reading");
  // The targets are for the command clock's readings: the kind the table
  // used when it is one, else whole lines.
  const bool command = reading == sim::ReadingKind::CommandWhole || reading == sim::ReadingKind::CommandUart;
  const sim::ReadingKind targetKind = command ? reading : sim::ReadingKind::CommandWhole;
  struct Figures {
    double max = NAN;
    double rms = NAN;
    int followed = -1;
  } target[2];
  for (const sim::ReadingKind kind : {sim::ReadingKind::CommandWhole, sim::ReadingKind::CommandUart,
                                      sim::ReadingKind::Nmea, sim::ReadingKind::Pps}) {
    const auto kindSeed = static_cast<std::uint64_t>(seed) * 1000 + 3620;
    Figures figures[2];
    for (const Way way : {Way::Held, Way::ByLine}) {
      const sim::HoldResult held = Simulate(kind, 3600, -20, way, weeks, walk, kindSeed);
      const sim::HoldResult stepped = Simulate(kind, 3600, -20, way, weeks, 0, kindSeed, stepAtS);
      figures[way == Way::ByLine] = {held.maxOffsetMs, held.rmsOffsetMs, stepped.RunsToRecover(stepAtS, kStepPpm / 4)};
    }
    std::printf("  %-28s | %10.3f %10.3f %5d runs | %10.3f %10.3f %5d runs\n", sim::ErrorsOf(kind).name,
                figures[0].max, figures[0].rms, figures[0].followed, figures[1].max, figures[1].rms,
                figures[1].followed);
    if (kind == targetKind) {
      target[0] = figures[0];
      target[1] = figures[1];
    }
  }
  std::printf("targets (hourly, 20 ppm, %s):  slewing the reading | slewing the line's offset\n",
              sim::ErrorsOf(targetKind).name);
  std::printf("  largest |offset| <= %.0f ms        %8.3f ms %-8s | %8.3f ms %s\n", kTargetMaxMs, target[0].max,
              Met(target[0].max <= kTargetMaxMs), target[1].max, Met(target[1].max <= kTargetMaxMs));
  std::printf("  RMS |offset| <= %.0f ms            %8.3f ms %-8s | %8.3f ms %s\n", kTargetRmsMs, target[0].rms,
              Met(target[0].rms <= kTargetRmsMs), target[1].rms, Met(target[1].rms <= kTargetRmsMs));
  std::printf("  1 ppm step followed in <= %d runs %8d    %-8s | %8d    %s\n", kTargetRecoveryRuns, target[0].followed,
              Met(target[0].followed >= 1 && target[0].followed <= kTargetRecoveryRuns), target[1].followed,
              Met(target[1].followed >= 1 && target[1].followed <= kTargetRecoveryRuns));
  // Slewing its own reading, a run leaves that reading's error, whatever
  // frequency is held: the floor under the figures.
  std::printf("  (slewing the reading leaves its error: the readings' own spread, %.2f ms, is the floor under the RMS)\n",
              sim::ErrorsOf(targetKind).spreadMs);
  std::printf("(%.1f s)\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}
