// How close the precise reading comes to the truth on both kinds of port: one
// that hands over each byte as it comes off the wire at the line's speed (a
// UART), and one that hands over each line whole at once (USB CDC-ACM, a
// network serial port, a pseudo-terminal). The simulated clock runs at a
// random offset from the computer's clock for each reading, the two kinds taking turns; the error is what was read minus
// that offset.
//
//   bench_precise_reading [--readings N] [--baud B] [--echo-delay MS] [--reply-delay MS] [--jitter MS]
//
// Takes about two and a half seconds a reading. Defaults: 100 readings of
// each kind, 9600 baud 8N1, echo delay 1 ms, reply delay 5 ms, jitter 2 ms.
// The targets, for each kind: |error| at most 3 ms in the median and 10 ms in
// 99 % of readings, at most one burst in 100 without a reading (a burst would
// rather give none than a wrong one), no reading whose error lies outside the
// uncertainty it claims, and bursts of at most 2 s. Nothing is set.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/precise_reading.h"
#include "error_stats.h"
#include "framework/winapp.h"
#include "scratch_dir.h"
#include "sim/sim_clock.h"
#include "win32/clock_seam.h"

namespace {

constexpr double kTargetMedianMs = 3.0;
constexpr double kTarget99Ms = 10.0;
constexpr double kTargetBurstMs = 2000.0;
constexpr int kTargetFailedPer100 = 1;

struct Kind {
  const char* name;
  sim::Pacing pacing;
  std::vector<double> errors, uncertainties, bursts;
  int failed = 0;
  int outsideClaim = 0;

  bool Met(int readings) const {
    const std::vector<double> magnitude = Magnitudes(errors);
    return failed * 100 <= kTargetFailedPer100 * readings && outsideClaim == 0 &&
           Percentile(magnitude, 50) <= kTargetMedianMs && Percentile(magnitude, 99) <= kTarget99Ms &&
           Percentile(bursts, 100) <= kTargetBurstMs;
  }
};

void PrintRow(const char* what, double paced, double unpaced, const char* target) {
  std::printf("  %-34s %12.2f %12.2f   %s\n", what, paced, unpaced, target);
}

}  // namespace

int main(int argc, char** argv) {
  int readings = 100;
  int baud = 9600;
  int echoDelay = 1;
  int replyDelay = 5;
  int jitter = 2;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    bool ok = false;
    if (std::strcmp(argv[i], "--readings") == 0 && hasValue) ok = ParseInt(argv[++i], 1, 100'000, readings);
    else if (std::strcmp(argv[i], "--baud") == 0 && hasValue) ok = ParseInt(argv[++i], 300, 115'200, baud);
    else if (std::strcmp(argv[i], "--echo-delay") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, echoDelay);
    else if (std::strcmp(argv[i], "--reply-delay") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, replyDelay);
    else if (std::strcmp(argv[i], "--jitter") == 0 && hasValue) ok = ParseInt(argv[++i], 0, 1000, jitter);
    if (!ok) {
      std::fprintf(stderr,
                   "usage: bench_precise_reading [--readings N] [--baud B] [--echo-delay MS] "
                   "[--reply-delay MS] [--jitter MS]\n");
      return 2;
    }
  }

  ScratchDir dir;
  if (dir.Path().empty() || chdir(dir.Path().c_str()) != 0) {
    std::fprintf(stderr, "bench_precise_reading: no scratch directory\n");
    return 1;
  }
  // Every other setting at its default (CharDelay 100 ms).
  const std::string profile = dir.Path() + "/Horalink.INI";
  std::ofstream(profile) << "[Communication]\nMode=baud=" << baud << " parity=n data=8 stop=1\n";
  CWinApp app("Horalink");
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

  Kind kinds[] = {{"paced (UART)", sim::Pacing::Line, {}, {}, {}},
                  {"whole lines (USB, pty, network)", sim::Pacing::AtOnce, {}, {}, {}}};
  for (int i = 0; i < readings; ++i) {
    for (Kind& kind : kinds) {
      const int offsetMs = offsets(random);
      config.offset = std::chrono::milliseconds(offsetMs);
      config.pacing = kind.pacing;
      clock.SetConfig(config);

      std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
      PreciseReading reading;
      CString status;
      if (ReadClockPrecisely(commPort, port, reading, status)) {
        const double errorMs = static_cast<double>(reading.offsetNs) / 1e6 - offsetMs;
        kind.errors.push_back(errorMs);
        kind.uncertainties.push_back(static_cast<double>(reading.uncertaintyNs) / 1e6);
        // The clock may read its time up to 1 ms early (it counts whole milliseconds).
        if (std::fabs(errorMs) > static_cast<double>(reading.uncertaintyNs) / 1e6 + 1.0) ++kind.outsideClaim;
      } else {
        ++kind.failed;
        std::fprintf(stderr, "%s, reading %d (offset %+d ms): %s", kind.name, i, offsetMs, status.GetString());
      }
      kind.bursts.push_back(static_cast<double>(reading.burstNs) / 1e6);
    }
    if ((i + 1) % 20 == 0) std::fprintf(stderr, "%d of %d readings of each kind\n", i + 1, readings);
  }

  std::printf("Precise reading against the simulated clock: %d baud 8N1, echo delay %d ms, reply delay %d ms, "
              "jitter %d ms, %d offsets in [-5 s, +5 s] for each kind of port\n",
              baud, echoDelay, replyDelay, jitter, readings);
  for (const Kind& kind : kinds) PrintDistribution(kind.name, "read", kind.errors, kind.failed);
  const Kind& paced = kinds[0];
  const Kind& whole = kinds[1];
  std::printf("  %-34s %12s %12s   %s\n", "", "paced", "whole lines", "target");
  auto both = [&](const char* what, auto figure, const char* target) {
    PrintRow(what, figure(paced), figure(whole), target);
  };
  both("mean error (ms)", [](const Kind& k) {
    double sum = 0;
    for (const double e : k.errors) sum += e;
    return k.errors.empty() ? NAN : sum / static_cast<double>(k.errors.size());
  }, "");
  both("|error| median (ms)", [](const Kind& k) { return Percentile(Magnitudes(k.errors), 50); }, "<= 3");
  both("|error| 99 % (ms)", [](const Kind& k) { return Percentile(Magnitudes(k.errors), 99); }, "<= 10");
  both("|error| max (ms)", [](const Kind& k) { return Percentile(Magnitudes(k.errors), 100); }, "");
  both("without a reading, per 100", [&](const Kind& k) { return 100.0 * k.failed / readings; }, "<= 1");
  both("outside the claimed bound", [](const Kind& k) { return static_cast<double>(k.outsideClaim); }, "0");
  both("claimed uncertainty median (ms)", [](const Kind& k) { return Percentile(k.uncertainties, 50); }, "");
  both("claimed uncertainty max (ms)", [](const Kind& k) { return Percentile(k.uncertainties, 100); }, "");
  both("burst max (ms)", [](const Kind& k) { return Percentile(k.bursts, 100); }, "<= 2000");
  for (const Kind& kind : kinds) PrintHistogram(kind.name, kind.errors, 1);

  const bool met = paced.Met(readings) && whole.Met(readings);
  std::printf("  targets: paced %s, whole lines %s\n", paced.Met(readings) ? "met" : "MISSED",
              whole.Met(readings) ? "met" : "MISSED");
  platform::SetClockSetter({});
  return met ? 0 : 1;
}
