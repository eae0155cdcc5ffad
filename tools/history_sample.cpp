// Writes a day of simulated runs into the run history, for the README's
// picture of the History window: a computer's clock that gains 12 ppm, set
// to the millisecond every 20 minutes (slewed) while the frequency held
// settles against the gain, now and then a failure of the port or of the
// burst. With --mixed, instead, the last few minutes of
// a user trying both settings: 40 runs, whole-second ones (+- 1000 ms) and
// precise ones (+- a few ms) by turns, and two failures.
// Usage: history-sample [--mixed] [FILE]; FILE defaults to the user's history.

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "history/store.h"

namespace {

int Mixed(history::Store& store, std::mt19937& random) {
  std::uniform_real_distribution<double> wholeSecond(-450, 450);
  std::uniform_real_distribution<double> precise(-2.5, 2.5);
  std::uniform_real_distribution<double> bound(1.5, 5);
  const std::int64_t now = history::NowMs();
  int kept = 0;
  for (int i = 0; i < 40; ++i) {
    history::Record r;
    r.timeMs = now - (40 - i) * 6'000LL;
    r.program = "horalink";
    r.port = "/dev/ttyUSB0";
    if (i == 13 || i == 30) {
      r.mode = i == 13 ? "whole-second" : "precise";
      r.outcome = history::Outcome::Failed;
      r.cause = i == 13 ? "The clock did not echo the command." : "The clock's change of second was not caught.";
      r.durationMs = 2200;
    } else if (i % 2 == 0) {
      r.mode = "whole-second";
      r.outcome = history::Outcome::Set;
      r.offsetMs = static_cast<double>(static_cast<int>(wholeSecond(random)));
      r.boundMs = 1000;
      r.correctionMs = r.offsetMs;
      r.durationMs = 900;
    } else {
      r.mode = "precise";
      r.outcome = history::Outcome::Slewed;
      r.offsetMs = precise(random);
      r.boundMs = bound(random);
      r.correctionMs = r.offsetMs;
      r.durationMs = 1700;
    }
    kept += store.Add(r) ? 1 : 0;
  }
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  const bool mixed = argc > 1 && std::strcmp(argv[1], "--mixed") == 0;
  const int first = mixed ? 2 : 1;
  const std::string path = argc > first ? argv[first] : history::Store::DefaultPath();
  history::Store store(path);
  std::mt19937 random(1216);
  std::uniform_real_distribution<double> miss(-1.2, 1.2);
  std::uniform_real_distribution<double> bound(1.5, 3.5);
  constexpr double kGainPpm = 12;
  constexpr std::int64_t kEveryMs = 20 * 60'000;
  const std::int64_t now = history::NowMs();
  double residualMs = 0;  // what the last run left uncorrected
  double heldPpm = 0;     // the kernel frequency the runs have left held
  int kept = 0;
  if (mixed) kept = Mixed(store, random);
  for (std::int64_t t = now - 24 * 3'600'000LL + kEveryMs; !mixed && t <= now - 60'000; t += kEveryMs) {
    history::Record r;
    r.timeMs = t;
    r.program = "horalink";
    r.mode = "precise";
    r.port = "/dev/ttyUSB0";
    r.durationMs = 1700 + 200 * miss(random);
    const int roll = static_cast<int>(random() % 100);
    const double truthMs = residualMs - (kGainPpm + heldPpm) * 1e-6 * static_cast<double>(kEveryMs);
    if (roll < 5) {
      r.outcome = history::Outcome::Failed;
      r.cause = "Couldn't open comm port!";
      r.durationMs = 3;
      residualMs = truthMs;
    } else if (roll < 9) {
      r.outcome = history::Outcome::Failed;
      r.cause = "The clock's change of second was not caught.";
      residualMs = truthMs;
    } else {
      r.outcome = history::Outcome::Slewed;
      r.offsetMs = truthMs + miss(random);
      r.boundMs = bound(random);
      r.correctionMs = r.offsetMs;
      residualMs = truthMs - *r.correctionMs;
      // A damped step toward cancelling the gain, as the hold makes it.
      heldPpm += (-kGainPpm - heldPpm) * 0.4 + 0.05 * miss(random);
    }
    r.freqPpm = heldPpm;
    kept += store.Add(r) ? 1 : 0;
  }
  if (const std::string problem = store.TakeProblem(); !problem.empty()) {
    std::fprintf(stderr, "history-sample: %s\n", problem.c_str());
    return 1;
  }
  std::printf("history-sample: %d runs written to %s\n", kept, path.c_str());
  return 0;
}
