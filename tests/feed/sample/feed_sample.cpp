// A stand-in feeder for the chronyd tests: sends a sample a second through
// feed::OpenSink, each saying that the reference is OFFSET_MS milliseconds
// ahead of this computer's clock (behind when negative).
//
//   feed-sample SPEC OFFSET_MS COUNT
//
// COUNT 0 sends until SIGTERM or SIGINT, which end it cleanly. A send that
// fails is reported on standard error and the next second tries again, as a
// real feeder does while the daemon is away. At the end it prints
// "feed-sample: N sent, M failed"; exit status 0 when every sample went out,
// 1 when one did not, 2 for bad usage or a sink that does not open.

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "feed/refclock_feed.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

bool ParseNumber(std::string_view text, long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

int Usage(const char* why) {
  std::fprintf(stderr, "feed-sample: %s\nusage: feed-sample sock:PATH|shm:N OFFSET_MS COUNT\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return Usage("three arguments expected");
  }
  long long offsetMs = 0;
  long long count = 0;
  if (!ParseNumber(argv[2], offsetMs) || offsetMs < -86'400'000 || offsetMs > 86'400'000) {
    return Usage("OFFSET_MS is a whole number of milliseconds, at most a day either way");
  }
  if (!ParseNumber(argv[3], count) || count < 0) {
    return Usage("COUNT is a number from 0 (until stopped)");
  }
  std::string error;
  const auto sink = feed::OpenSink(argv[1], error);
  if (!sink) {
    std::fprintf(stderr, "feed-sample: %s\n", error.c_str());
    return 2;
  }

  // No SA_RESTART: the wait between samples ends at once on a signal.
  struct sigaction action{};
  action.sa_handler = Stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::fprintf(stderr, "feed-sample: feeding %s, offset %+lld ms\n", sink->Describe().c_str(), offsetMs);
  long long sent = 0;
  long long failed = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!g_stop && (count == 0 || sent + failed < count)) {
    feed::Sample sample{};
    clock_gettime(CLOCK_REALTIME, &sample.systemTime);
    sample.offsetSeconds = static_cast<double>(offsetMs) / 1000.0;
    if (sink->Send(sample, error)) {
      ++sent;
    } else {
      ++failed;
      std::fprintf(stderr, "feed-sample: %s\n", error.c_str());
    }
    if (count != 0 && sent + failed == count) {
      break;
    }
    // The pace of a real feeder: one reading a second.
    ++next.tv_sec;
    while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  std::fprintf(stderr, "feed-sample: %lld sent, %lld failed\n", sent, failed);
  return failed == 0 ? 0 : 1;
}
