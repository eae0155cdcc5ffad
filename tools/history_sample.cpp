// Writes a day of simulated runs into the run history, for the README's
// picture of the History window: a computer's clock that gains 12 ppm, set
// to the millisecond every 20 minutes (slewed), now and then a failure of
// the port or of the burst.
// Usage: history-sample [FILE]; FILE defaults to the user's history.

#include <cstdio>
#include <random>
#include <string>

#include "history/store.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : history::Store::DefaultPath();
  history::Store store(path);
  std::mt19937 random(1216);
  std::uniform_real_distribution<double> miss(-1.2, 1.2);
  std::uniform_real_distribution<double> bound(1.5, 3.5);
  constexpr double kGainPpm = 12;
  constexpr std::int64_t kEveryMs = 20 * 60'000;
  const std::int64_t now = history::NowMs();
  double residualMs = 0;  // what the last run left uncorrected
  int kept = 0;
  for (std::int64_t t = now - 24 * 3'600'000LL + kEveryMs; t <= now - 60'000; t += kEveryMs) {
    history::Record r;
    r.timeMs = t;
    r.program = "horalink";
    r.mode = "precise";
    r.port = "/dev/ttyUSB0";
    r.durationMs = 1700 + 200 * miss(random);
    const int roll = static_cast<int>(random() % 100);
    const double truthMs = residualMs - kGainPpm * 1e-6 * static_cast<double>(kEveryMs);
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
    }
    kept += store.Add(r) ? 1 : 0;
  }
  if (const std::string problem = store.TakeProblem(); !problem.empty()) {
    std::fprintf(stderr, "history-sample: %s\n", problem.c_str());
    return 1;
  }
  std::printf("history-sample: %d runs written to %s\n", kept, path.c_str());
  return 0;
}
