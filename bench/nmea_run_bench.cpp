// How close the precise run sets the clock from the simulated NMEA receiver.
// The receiver runs at a random offset from the computer's clock for each
// run, its bursts 70 ms after the second, varying by up to 4 ms either way,
// paced at 9600 baud; the profile's NmeaDelay is 70. The clock calls are
// recorded instead of made; the error is what the run did against the
// simulated truth: for a step, the time set minus the receiver's time at that
// moment; for a slew, the amount slewed minus the offset.
//
//   bench_nmea_run [--runs N] [--delay MS] [--jitter MS] [--unpaced] [--pps]
//
// With --pps the receiver also gives its pulse per second on carrier detect,
// planned through the layer's fault seam at the start of each of its seconds
// (a pseudo-terminal has no modem lines), and the profile's Pps is DCD.
//
// Takes about five seconds a run. Defaults: 200 runs. The targets, without
// the pulse per second: |error| at most 2 ms in the median, 8 ms in 99 %;
// with it, at most 0.5 ms in 99 %.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/precise_run.h"
#include "clocklink/profile_keys.h"
#include "error_stats.h"
#include "framework/winapp.h"
#include "scratch_dir.h"
#include "sim/pulse_plan.h"
#include "sim/sim_receiver.h"
#include "win32/clock_seam.h"
#include "win32/profile.h"

namespace {

constexpr double kTargetMedianMs = 2.0;
constexpr double kTarget99Ms = 8.0;
constexpr double kPulseTarget99Ms = 0.5;
// Pulses planned for each run: its bursts, the one under way when it began,
// and some to spare.
constexpr int kPulsesPerRun = 9;

std::int64_t RealNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  int delay = 70;
  int jitter = 4;
  bool paced = true;
  bool pps = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    bool ok = false;
    if (std::strcmp(argv[i], "--runs") == 0 && hasValue) ok = ParseInt(argv[++i], 1, 100'000, runs);
    else if (std::strcmp(argv[i], "--delay") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 900, delay);
    else if (std::strcmp(argv[i], "--jitter") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 100, jitter);
    else if (std::strcmp(argv[i], "--unpaced") == 0) ok = !(paced = false);
    else if (std::strcmp(argv[i], "--pps") == 0) ok = pps = true;
    else if (std::strcmp(argv[i], "--verbose") == 0) ok = verbose = true;
    if (!ok) {
      std::fprintf(stderr, "usage: bench_nmea_run [--runs N] [--delay MS] [--jitter MS] [--unpaced] [--pps] [--verbose]\n");
      return 2;
    }
  }

  // A dry run would print instead of calling the recorded setter and slewer.
  unsetenv("HORALINK_DRY_RUN");
  ScratchDir dir;
  if (dir.Path().empty() || chdir(dir.Path().c_str()) != 0) {
    std::fprintf(stderr, "bench_nmea_run: no scratch directory\n");
    return 1;
  }
  const std::string profile = dir.Path() + "/Horalink.INI";
  CWinApp app("Horalink");
  app.SetProfileName(profile.c_str());
  WritePrivateProfileStringA(keys::kClock, keys::kNmeaDelay, std::to_string(delay).c_str(), profile.c_str());
  WritePrivateProfileStringA(keys::kClock, keys::kPps, pps ? keys::kPpsDcd : keys::kPpsNone, profile.c_str());
  // Each run has a receiver of its own, on a port of its own: a receiver's
  // time never jumps under a run, as one changed between runs would.
  WritePrivateProfileStringA(keys::kClock, keys::kKind, keys::kKindNmea, profile.c_str());

  sim::ReceiverConfig config;
  config.delay = std::chrono::milliseconds(delay);
  config.jitter = std::chrono::milliseconds(jitter);
  config.paced = paced;

  std::int64_t offsetNs = 0;
  std::optional<std::int64_t> errorNs;
  platform::SetClockSetter([&](const timespec& when) {
    errorNs = std::int64_t{when.tv_sec} * 1'000'000'000 + when.tv_nsec - (RealNs() + offsetNs);
    return 0;
  });
  platform::SetClockSlewer([&](std::chrono::microseconds delta) {
    errorNs = delta.count() * 1000 - offsetNs;
    return 0;
  });

  std::mt19937 random(std::random_device{}());
  // Half slewed (within 128 ms), half stepped (up to 3 s either way).
  std::uniform_int_distribution<int> small(-120'000, 120'000);
  std::uniform_int_distribution<int> large(-3'000'000, 3'000'000);
  std::vector<double> errorsMs;
  int failed = 0;
  CCommPort port(CCommPort::WithoutStoredSettings{});
  for (int run = 0; run < runs; ++run) {
    const int offsetUs = run % 2 == 0 ? small(random) : large(random);
    sim::ReceiverConfig c = config;
    c.offset = std::chrono::milliseconds(offsetUs / 1000);
    offsetNs = std::int64_t{c.offset.count()} * 1'000'000;
    sim::SimReceiver receiver(c);
    std::string error;
    if (!receiver.Start(&error)) {
      std::fprintf(stderr, "bench_nmea_run: %s\n", error.c_str());
      return 1;
    }
    if (pps) sim::PlanPulses(c.offset, kPulsesPerRun);
    errorNs.reset();
    CString status;
    if (!SyncClockPrecisely(port, receiver.DevicePath().c_str(), status) || !errorNs) {
      ++failed;
      std::fprintf(stderr, "run %d: %s", run, status.GetString());
      continue;
    }
    errorsMs.push_back(static_cast<double>(*errorNs) / 1e6);
    if (verbose) {
      std::printf("run %d: offset %+lld ms, error %+.3f ms: %s\n", run, static_cast<long long>(c.offset.count()),
                  errorsMs.back(), status.GetString());
    }
  }

  std::printf("Precise settings from the simulated receiver: delay %d ms, jitter +-%d ms, %s, NmeaDelay %d\n",
              delay, jitter, paced ? "paced at 9600 baud" : "unpaced", delay);
  const char* const what = pps ? "with the pulse" : "without the pulse";
  PrintDistribution(what, "set", errorsMs, failed);
  const std::vector<double> magnitude = Magnitudes(errorsMs);
  const double median = Percentile(magnitude, 50);
  const double p99 = Percentile(magnitude, 99);
  bool met = false;
  if (pps) {
    met = p99 <= kPulseTarget99Ms && failed * 100 <= runs;
    std::printf("  target: 99 %% <= %.1f ms (%.2f): %s\n", kPulseTarget99Ms, p99, met ? "met" : "MISSED");
  } else {
    met = median <= kTargetMedianMs && p99 <= kTarget99Ms && failed * 100 <= runs;
    std::printf("  target: median <= %.1f ms (%.2f), 99 %% <= %.1f ms (%.2f): %s\n", kTargetMedianMs, median,
                kTarget99Ms, p99, met ? "met" : "MISSED");
  }
  PrintHistogram(what, errorsMs, 1);
  return met ? 0 : 1;
}
