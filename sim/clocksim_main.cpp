// clocksim: the simulated GPS clock as a program, for trying Horalink
// without the real device.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/clocksim_options.h"
#include "sim/device_link.h"
#include "sim/sim_clock.h"

#ifndef HORALINK_VERSION
#define HORALINK_VERSION "1.0.0.3"
#endif

int main(int argc, char** argv) {
  sim::ClocksimOptions options;
  std::string error;
  if (!sim::ParseClocksimArgs(argc, argv, options, &error)) {
    std::fprintf(stderr, "clocksim: %s\n%s", error.c_str(), sim::ClocksimUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::ClocksimUsage(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("clocksim " HORALINK_VERSION);
    return 0;
  }

  // Blocked before the clock's thread exists, so that it inherits the mask
  // and the signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader of our log that went away must not kill the clock.
  signal(SIGPIPE, SIG_IGN);

  sim::SimClock clock(options.config);
  sim::SimReceiver receiver(options.receiver);
  auto log = [](const std::string& line) { std::fprintf(stderr, "clocksim: %s\n", line.c_str()); };
  if (!options.quiet) {
    clock.SetLog(log);
    receiver.SetLog(log);
  }
  const bool started = options.nmea ? receiver.Start(&error) : clock.Start(&error);
  if (!started) {
    std::fprintf(stderr, "clocksim: cannot open a pseudo-terminal: %s\n", error.c_str());
    return 1;
  }
  const std::string& device = options.nmea ? receiver.DevicePath() : clock.DevicePath();
  std::printf("clocksim: %s on %s\n", options.nmea ? "NMEA receiver" : "GPS clock", device.c_str());

  sim::DeviceLink link;
  if (!options.link.empty()) {
    if (!link.Create(options.link, device, &error)) {
      std::fprintf(stderr, "clocksim: %s\n", error.c_str());
      return 1;
    }
    std::printf("clocksim: link %s -> %s\n", options.link.c_str(), device.c_str());
  }
  std::fflush(stdout);

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  clock.Stop();
  receiver.Stop();
  link.Remove();
  if (!options.quiet) std::fprintf(stderr, "clocksim: stopped by SIG%s\n", sigabbrev_np(sig));
  return 0;
}
