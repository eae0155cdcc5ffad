// How close the precise run sets the clock, next to the whole-second run on
// the same offsets. The simulated clock runs at a random offset (with a
// millisecond fraction) from the computer's clock for each run; the clock
// calls are recorded instead of made, and the error is what the run did
// against the simulated truth: for a step, the time set minus the simulated
// clock's time at that moment; for a slew, the amount slewed minus the offset.
//
//   bench_precise_run [--runs N] [--echo-delay MS] [--reply-delay MS] [--jitter MS]
//
// Takes about four seconds a run. Defaults: 200 runs, echo delay 1 ms, reply
// delay 5 ms, jitter 2 ms, 9600 8N1. The targets: |error| at most 5 ms in the
// median, 20 ms in 99 % of runs and 50 ms in all; a precise run of at most
// 2.5 s. A run that sets nothing (its reading would rather give none than a
// wrong one) is counted apart; more than 1 % of them misses the targets too.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/precise_run.h"
#include "clocklink/sync_run.h"
#include "error_stats.h"
#include "framework/winapp.h"
#include "scratch_dir.h"
#include "sim/sim_clock.h"
#include "win32/clock_seam.h"

namespace {

constexpr double kTargetMedianMs = 5.0;
constexpr double kTarget99Ms = 20.0;
constexpr double kTargetAllMs = 50.0;
constexpr double kTargetRunMs = 2500.0;

std::int64_t RealNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// What a run did to the clock, recorded through the seam.
struct Recorded {
  std::optional<std::int64_t> stepErrorNs;  // time set minus the simulated clock's then
  std::optional<std::int64_t> slewNs;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  int echoDelay = 1;
  int replyDelay = 5;
  int jitter = 2;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    bool ok = false;
    if (std::strcmp(argv[i], "--runs") == 0 && hasValue) ok = ParseInt(argv[++i], 1, 100'000, runs);
    else if (std::strcmp(argv[i], "--echo-delay") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, echoDelay);
    else if (std::strcmp(argv[i], "--reply-delay") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, replyDelay);
    else if (std::strcmp(argv[i], "--jitter") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, jitter);
    if (!ok) {
      std::fprintf(stderr,
                   "usage: bench_precise_run [--runs N] [--echo-delay MS] [--reply-delay MS] [--jitter MS]\n");
      return 2;
    }
  }
  // A dry run would print instead of calling the recorded setter and slewer.
  unsetenv("HORALINK_DRY_RUN");

  ScratchDir dir;
  if (dir.Path().empty() || chdir(dir.Path().c_str()) != 0) {
    std::fprintf(stderr, "bench_precise_run: no scratch directory\n");
    return 1;
  }
  // An empty profile: every setting at its default (9600 8N1, CharDelay 100 ms).
  CWinApp app("Horalink");
  const std::string profile = dir.Path() + "/Horalink.INI";
  app.SetProfileName(profile.c_str());

  std::int64_t offsetNs = 0;
  Recorded recorded;
  platform::SetClockSetter([&](const timespec& when) {
    const std::int64_t truth = RealNs() + offsetNs;
    recorded.stepErrorNs = std::int64_t{when.tv_sec} * 1'000'000'000 + when.tv_nsec - truth;
    return 0;
  });
  platform::SetClockSlewer([&](std::chrono::microseconds delta) {
    recorded.slewNs = delta.count() * 1000;
    return 0;
  });

  sim::ClockConfig config;
  config.echoDelay = std::chrono::milliseconds(echoDelay);
  config.replyDelay = std::chrono::milliseconds(replyDelay);
  config.jitter = std::chrono::milliseconds(jitter);
  sim::SimClock clock(config);
  std::string error;
  if (!clock.Start(&error)) {
    std::fprintf(stderr, "bench_precise_run: simulated clock: %s\n", error.c_str());
    return 1;
  }
  CCommPort commPort{CCommPort::WithoutStoredSettings{}};
  commPort.m_bVerbose = false;
  const CString port(clock.DevicePath());

  std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<int> offsets(-5000, 5000);
  // Each run starts at a random point of the computer's second.
  std::uniform_int_distribution<int> phase(0, 999);
  const auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(phase(random))); };

  std::vector<double> precise, stepped, slewed, wholeSecond, durations;
  int preciseFailed = 0;
  int wholeFailed = 0;
  for (int i = 0; i < runs; ++i) {
    const int offsetMs = offsets(random);
    offsetNs = std::int64_t{offsetMs} * 1'000'000;
    config.offset = std::chrono::milliseconds(offsetMs);
    clock.SetConfig(config);

    CString status;
    pause();
    recorded = Recorded{};
    const auto started = std::chrono::steady_clock::now();
    const bool set = SyncClockPrecisely(commPort, port, status);
    durations.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (set && recorded.stepErrorNs) {
      const double errorMs = static_cast<double>(*recorded.stepErrorNs) / 1e6;
      precise.push_back(errorMs);
      stepped.push_back(errorMs);
    } else if (set && recorded.slewNs) {
      const double errorMs = static_cast<double>(*recorded.slewNs - offsetNs) / 1e6;
      precise.push_back(errorMs);
      slewed.push_back(errorMs);
    } else {
      ++preciseFailed;
      std::string cause = status.GetString();
      while (!cause.empty() && cause.back() == '\n') cause.pop_back();
      std::fprintf(stderr, "run %d (offset %+d ms): %s\n", i, offsetMs, cause.c_str());
    }

    pause();
    recorded = Recorded{};
    if (SyncClock(commPort, port, status) && recorded.stepErrorNs) {
      wholeSecond.push_back(static_cast<double>(*recorded.stepErrorNs) / 1e6);
    } else {
      ++wholeFailed;
    }
    if ((i + 1) % 20 == 0) std::fprintf(stderr, "%d of %d runs\n", i + 1, runs);
  }

  std::printf("Error of the clock after a run, against the simulated clock: echo delay %d ms, reply delay %d ms, "
              "jitter %d ms, 9600 8N1, %d offsets in [-5 s, +5 s]\n",
              echoDelay, replyDelay, jitter, runs);
  PrintDistribution("precise run", "set", precise, preciseFailed);
  PrintDistribution("  of which stepped", "set", stepped, 0);
  PrintDistribution("  of which slewed", "set", slewed, 0);
  PrintDistribution("whole-second run", "set", wholeSecond, wholeFailed);
  std::printf("  precise run: median %.0f ms, max %.0f ms\n", Percentile(durations, 50), Percentile(durations, 100));
  PrintHistogram("precise run", precise, 5);
  PrintHistogram("whole-second run", wholeSecond, 100);

  const std::vector<double> magnitude = Magnitudes(precise);
  const bool met = preciseFailed * 100 <= runs && Percentile(magnitude, 50) <= kTargetMedianMs &&
                   Percentile(magnitude, 99) <= kTarget99Ms && Percentile(magnitude, 100) <= kTargetAllMs &&
                   Percentile(durations, 100) <= kTargetRunMs;
  std::printf("  targets (median within %.0f ms, 99%% within %.0f ms, all within %.0f ms, runs at most %.0f ms, "
              "at most 1%% setting nothing): %s\n",
              kTargetMedianMs, kTarget99Ms, kTargetAllMs, kTargetRunMs, met ? "met" : "MISSED");
  platform::SetClockSetter({});
  platform::SetClockSlewer({});
  return met ? 0 : 1;
}
