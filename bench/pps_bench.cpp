// How closely the layer stamps a pulse per second: simulated carrier-detect
// edges from the fault seam, at planned moments of the raw clock, each pulse
// placed with a random offset so that the edges do not fall in step with
// anything on the machine. Prints the distribution of (stamp - planned moment);
// the target is 99 % within 0.5 ms. The seam's own wake-up is part of what is
// measured, as a real port's interrupt and wake-up would be.
//
//   bench_pps [pulses (default 300)] [period in ms (default 50)]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "error_stats.h"
#include "win32/error.h"
#include "win32/fault.h"
#include "win32/kernel_clock.h"
#include "win32/modem_events.h"
#include "win32/serial.h"
#include "win32/transfer.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

// A pseudo-terminal's device side: the port the layer opens. The master is
// kept open so that the device side is not hung up.
struct Pty {
  int master = -1;
  std::string path;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
        ::ptsname_r(master, name, sizeof name) == 0) {
      path = name;
    }
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int pulses = 300;
  int periodMs = 50;
  if ((argc > 1 && !ParseInt(argv[1], 1, 100000, pulses)) ||
      (argc > 2 && !ParseInt(argv[2], 20, 10000, periodMs))) {
    std::fprintf(stderr, "usage: %s [pulses] [period in ms, 20 or more]\n", argv[0]);
    return 2;
  }
  Pty pty;
  if (pty.path.empty()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  HANDLE port = CreateFileA(pty.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  platform::fault::SimulateModemLines(0);
  if (port == INVALID_HANDLE_VALUE || event == nullptr || !SetCommMask(port, EV_RLSD)) {
    std::fprintf(stderr, "cannot watch the port: error %u\n", GetLastError());
    return 1;
  }

  // Leading edges at k * period plus up to a fifth of a period; each pulse
  // lasts a fifth of a period, as a receiver's 100 ms pulse in its second.
  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<std::int64_t> offset(0, periodMs * kMs / 5);
  const std::int64_t start = platform::ReadRawClock() + 100 * kMs;
  std::vector<std::int64_t> truth;
  std::vector<platform::fault::LineChange> plan;
  for (int k = 0; k < pulses; ++k) {
    const std::int64_t on = start + k * periodMs * kMs + offset(random);
    truth.push_back(on);
    plan.push_back({on, MS_RLSD_ON});
    plan.push_back({on + periodMs * kMs / 5, 0});
  }
  platform::fault::PlanLineChanges(plan);

  std::vector<double> errorsMs;
  int missed = 0;
  DWORD lastCount = 0;
  OVERLAPPED ov{};
  ov.hEvent = event;
  while (lastCount < static_cast<DWORD>(pulses)) {
    DWORD events = 0;
    if (!WaitCommEvent(port, &events, &ov)) {
      DWORD n = 0;
      if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(port, &ov, &n, TRUE)) {
        std::fprintf(stderr, "wait failed: error %u\n", GetLastError());
        return 1;
      }
    }
    COMMEDGETIMES times{};
    GetCommEdgeTimes(port, &times);
    if (times.RlsdOnCount == lastCount) continue;  // a trailing edge
    // Leading edges gathered into one wait: only the last one's stamp is kept.
    missed += static_cast<int>(times.RlsdOnCount - lastCount - 1);
    lastCount = times.RlsdOnCount;
    errorsMs.push_back(static_cast<double>(times.RlsdOn - truth[lastCount - 1]) / kMs);
  }
  CloseHandle(port);
  CloseHandle(event);
  platform::fault::Clear();

  std::size_t within = 0;
  for (const double e : errorsMs) within += (e >= 0 && e <= 0.5) ? 1 : 0;
  std::printf("pulse stamps through the fault seam, %d pulses %d ms apart:\n", pulses, periodMs);
  PrintDistribution("stamp - truth", "stamped", errorsMs, missed);
  std::printf("  within [0, 0.5] ms: %.2f %% (target 99 %%)\n",
              100.0 * static_cast<double>(within) / static_cast<double>(errorsMs.size()));
  PrintHistogram("stamp - truth", errorsMs, 1);
  return 0;
}
