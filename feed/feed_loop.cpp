/*
 * Runs a callback once, or repeatedly on a monotonic schedule, unmoved by changes to the system
 * time, until a stop signal. The signals are blocked first, so one that arrives during a call
 * stays pending until the loop looks for it.
 */
#include "feed/feed_loop.h"

#include <signal.h>

#include <ctime>

namespace feed {

bool RunFeedLoop(int everySeconds, const std::function<bool(bool report)>& feedOnce) {
  if (everySeconds == 0) return feedOnce(true);

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  bool lastSent = false;
  for (;;) {
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    lastSent = feedOnce(!lastSent);

    timespec next = started;
    next.tv_sec += everySeconds;
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec >= next.tv_nsec)) {
        break;
      }
      timespec wait{next.tv_sec - now.tv_sec, next.tv_nsec - now.tv_nsec};
      // Borrows a second: from 7.9 s to 10.2 s is first 3 s and -700,000,000 ns, then 2 s and
      // 300,000,000 ns.
      if (wait.tv_nsec < 0) {
        wait.tv_nsec += 1'000'000'000L;
        --wait.tv_sec;
      }
      // A timeout or an interruption gives -1, and the clock is then read again.
      const int caught = sigtimedwait(&stop, nullptr, &wait);
      if (caught == SIGINT || caught == SIGTERM) return true;
    }
    // A signal that came during the reading.
    sigset_t pending;
    // Needed when a call outlasts the interval, because the wait is then skipped.
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1) return true;
  }
}

}  // namespace feed
