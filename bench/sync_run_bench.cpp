// The wall time of a successful synchronisation run against the simulated
// clock with the default settings, next to the run's floor: four character
// pauses (two commands of two characters) plus the 500 ms wait for the reply.
// The clock setter is replaced by a counter: nothing is set.
//
// With [Clock] Kind=Auto (the default) the first run on a port listens for a
// receiver before it sends anything; the kind found is kept on the port, so
// later runs do not. Both are measured beside Kind=Command, which never
// listens: the first run on a fresh port each time, and runs on one port.
//
//   bench_sync_run [--runs N]      (N >= 1, default 25)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/sync_run.h"
#include "framework/winapp.h"
#include "sim/sim_clock.h"
#include "win32/clock_seam.h"
#include "win32/profile.h"
#include "scratch_dir.h"

namespace {

using Millis = std::chrono::duration<double, std::milli>;

constexpr double kTargetOverheadMs = 5.0;
constexpr double kTargetAutoCostMs = 300.0;
constexpr int kReplyWaitMs = 500;
constexpr int kPausesPerRun = 4;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 25;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) >= 1) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_sync_run [--runs N]\n");
      return 2;
    }
  }

  ScratchDir dir;
  if (dir.Path().empty() || chdir(dir.Path().c_str()) != 0) {
    std::fprintf(stderr, "bench_sync_run: no scratch directory\n");
    return 1;
  }
  // An empty profile: every setting at its default.
  CWinApp app("Horalink");
  const std::string profile = dir.Path() + "/Horalink.INI";
  app.SetProfileName(profile.c_str());

  int clockSets = 0;
  platform::SetClockSetter([&clockSets](const timespec&) {
    ++clockSets;
    return 0;
  });

  sim::SimClock clock;
  std::string error;
  if (!clock.Start(&error)) {
    std::fprintf(stderr, "bench_sync_run: simulated clock: %s\n", error.c_str());
    return 1;
  }

  const int charDelay = static_cast<int>(
      app.GetProfileInt(keys::kCommunication, keys::kCharDelay, keys::kDefaultCharDelay));
  const double floorMs = kPausesPerRun * charDelay + kReplyWaitMs;
  const CString port(clock.DevicePath());

  // Runs on one port (the first warms up and is not counted), or each on a
  // port of its own as a program started afresh has.
  auto measure = [&](bool freshPort, std::vector<double>& times) {
    CCommPort kept;
    kept.m_bVerbose = false;
    for (int i = freshPort ? 1 : 0; i <= runs; ++i) {
      CCommPort fresh;
      fresh.m_bVerbose = false;
      CCommPort& commPort = freshPort ? fresh : kept;
      CString status;
      const auto start = std::chrono::steady_clock::now();
      const bool set = SyncClock(commPort, port, status);
      const Millis took = std::chrono::steady_clock::now() - start;
      if (!set) {
        std::fprintf(stderr, "bench_sync_run: run %d failed: %s", i, status.GetString());
        return false;
      }
      if (i > 0) times.push_back(took.count());
    }
    return true;
  };
  std::vector<double> autoKept;
  std::vector<double> autoFirst;
  std::vector<double> command;
  if (!measure(false, autoKept) || !measure(true, autoFirst)) return 1;
  WritePrivateProfileStringA(keys::kClock, keys::kKind, keys::kKindCommand, profile.c_str());
  if (!measure(true, command)) return 1;

  std::printf("SyncClock against the simulated clock, CharDelay %d ms, %d runs each (%d clock sets recorded)\n",
              charDelay, runs, clockSets);
  std::printf("  floor    %8.3f ms  (4 x CharDelay + 500 ms)\n", floorMs);
  auto print = [&](const char* name, const std::vector<double>& times) {
    const double median = Median(times);
    std::printf("  %s\n", name);
    std::printf("    minimum  %8.3f ms  (+%.3f ms)\n", *std::min_element(times.begin(), times.end()),
                *std::min_element(times.begin(), times.end()) - floorMs);
    std::printf("    median   %8.3f ms  (+%.3f ms)\n", median, median - floorMs);
    std::printf("    maximum  %8.3f ms  (+%.3f ms)\n", *std::max_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()) - floorMs);
    return median;
  };
  const double keptMedian = print("Kind=Auto, runs on one port (the kind kept):", autoKept);
  const double firstMedian = print("Kind=Auto, the first run on a port (listens first):", autoFirst);
  const double commandMedian = print("Kind=Command, the first run on a port:", command);
  std::printf("  target: median overhead at most %.1f ms (Kind=Auto, kind kept): %s\n", kTargetOverheadMs,
              keptMedian - floorMs <= kTargetOverheadMs ? "met" : "MISSED");
  std::printf("  target: Kind=Auto at most %.0f ms longer than Kind=Command: kept %+.1f ms, %s; first run %+.1f ms, %s\n",
              kTargetAutoCostMs, keptMedian - commandMedian,
              keptMedian - commandMedian <= kTargetAutoCostMs ? "met" : "MISSED", firstMedian - commandMedian,
              firstMedian - commandMedian <= kTargetAutoCostMs ? "met" : "MISSED");
  platform::SetClockSetter({});
  return 0;
}
