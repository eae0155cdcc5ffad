// How close the precise reading comes to the truth, next to the whole-second
// run on the same offsets. The simulated clock runs at a random offset (with
// a millisecond fraction) from the computer's clock for each reading; the
// error is what was read minus that offset.
//
//   bench_precise_reading [--readings N] [--echo-delay MS] [--reply-delay MS] [--jitter MS]
//
// Takes about five seconds a reading. Defaults: 200 readings, echo delay 1 ms,
// reply delay 5 ms, jitter 2 ms. The targets: |error| at most 20 ms in 99 % of
// readings and 50 ms in all, a burst of at most 2 s. A burst that gives no
// reading (it would rather not than give a wrong one) is counted apart; more
// than 1 % of them misses the targets too. Nothing is set: the run's clock
// setter is replaced.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/precise_reading.h"
#include "clocklink/sync_run.h"
#include "error_stats.h"
#include "framework/winapp.h"
#include "scratch_dir.h"
#include "sim/sim_clock.h"
#include "win32/clock_seam.h"

namespace {

constexpr double kTarget99Ms = 20.0;
constexpr double kTargetAllMs = 50.0;
constexpr double kTargetBurstMs = 2000.0;

}  // namespace

int main(int argc, char** argv) {
  int readings = 200;
  int echoDelay = 1;
  int replyDelay = 5;
  int jitter = 2;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    bool ok = false;
    if (std::strcmp(argv[i], "--readings") == 0 && hasValue) ok = ParseInt(argv[++i], 1, 100'000, readings);
    else if (std::strcmp(argv[i], "--echo-delay") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, echoDelay);
    else if (std::strcmp(argv[i], "--reply-delay") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, replyDelay);
    else if (std::strcmp(argv[i], "--jitter") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, jitter);
    if (!ok) {
      std::fprintf(stderr,
                   "usage: bench_precise_reading [--readings N] [--echo-delay MS] [--reply-delay MS] "
                   "[--jitter MS]\n");
      return 2;
    }
  }

  ScratchDir dir;
  if (dir.Path().empty() || chdir(dir.Path().c_str()) != 0) {
    std::fprintf(stderr, "bench_precise_reading: no scratch directory\n");
    return 1;
  }
  // An empty profile: every setting at its default (9600 8N1, CharDelay 100 ms).
  CWinApp app("Horalink");
  const std::string profile = dir.Path() + "/Horalink.INI";
  app.SetProfileName(profile.c_str());
  platform::SetClockSetter([](const timespec&) { return 0; });

  sim::ClockConfig config;
  config.echoDelay = std::chrono::milliseconds(echoDelay);
  config.replyDelay = std::chrono::milliseconds(replyDelay);
  config.jitter = std::chrono::milliseconds(jitter);
  sim::SimClock clock(config);
  std::string error;
  if (!clock.Start(&error)) {
    std::fprintf(stderr, "bench_precise_reading: simulated clock: %s\n", error.c_str());
    return 1;
  }
  CCommPort commPort{CCommPort::WithoutStoredSettings{}};
  commPort.m_bVerbose = false;
  const CString port(clock.DevicePath());

  std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<int> offsets(-5000, 5000);
  // Each reading starts at a random point of the computer's second: one
  // started right after another would start at the same point every time.
  std::uniform_int_distribution<int> phase(0, 999);
  const auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(phase(random))); };

  std::vector<double> precise, wholeSecond, bursts, uncertainties;
  int preciseFailed = 0;
  int wholeFailed = 0;
  int outsideClaim = 0;
  for (int i = 0; i < readings; ++i) {
    const int offsetMs = offsets(random);
    config.offset = std::chrono::milliseconds(offsetMs);
    clock.SetConfig(config);

    PreciseReading reading;
    CString status;
    pause();
    if (ReadClockPrecisely(commPort, port, reading, status)) {
      const double errorMs = static_cast<double>(reading.offsetNs) / 1e6 - offsetMs;
      precise.push_back(errorMs);
      uncertainties.push_back(static_cast<double>(reading.uncertaintyNs) / 1e6);
      // The clock may read its time up to 1 ms early (it counts whole milliseconds).
      if (std::fabs(errorMs) > static_cast<double>(reading.uncertaintyNs) / 1e6 + 1.0) ++outsideClaim;
    } else {
      ++preciseFailed;
      std::fprintf(stderr, "reading %d (offset %+d ms): %s", i, offsetMs, status.GetString());
    }
    bursts.push_back(static_cast<double>(reading.burstNs) / 1e6);

    ClockReading run{};
    pause();
    if (QueryClock(commPort, port, run, status)) {
      wholeSecond.push_back(static_cast<double>(run.offsetMs - offsetMs));
    } else {
      ++wholeFailed;
    }
    if ((i + 1) % 20 == 0) std::fprintf(stderr, "%d of %d readings\n", i + 1, readings);
  }

  std::printf("Offset error against the simulated clock: echo delay %d ms, reply delay %d ms, jitter %d ms, "
              "9600 8N1, %d offsets in [-5 s, +5 s]\n",
              echoDelay, replyDelay, jitter, readings);
  PrintDistribution("precise reading", "read", precise, preciseFailed);
  PrintDistribution("whole-second run", "read", wholeSecond, wholeFailed);
  std::printf("  precise reading: claimed uncertainty median %.2f ms, max %.2f ms; %d readings outside it\n",
              Percentile(uncertainties, 50), Percentile(uncertainties, 100), outsideClaim);
  std::printf("  burst: median %.0f ms, max %.0f ms\n", Percentile(bursts, 50), Percentile(bursts, 100));
  PrintHistogram("precise reading", precise, 5);
  PrintHistogram("whole-second run", wholeSecond, 100);

  const std::vector<double> magnitude = Magnitudes(precise);
  const bool met = preciseFailed * 100 <= readings && Percentile(magnitude, 99) <= kTarget99Ms &&
                   Percentile(magnitude, 100) <= kTargetAllMs && Percentile(bursts, 100) <= kTargetBurstMs;
  std::printf("  targets (99%% within %.0f ms, all within %.0f ms, bursts at most %.0f ms, at most 1%% without a "
              "reading): %s\n",
              kTarget99Ms, kTargetAllMs, kTargetBurstMs, met ? "met" : "MISSED");
  platform::SetClockSetter({});
  return met ? 0 : 1;
}
