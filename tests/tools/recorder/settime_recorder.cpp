// Preloaded into a program under test: records each clock_settime call as a
// line "clock seconds nanoseconds" in the file named by HORALINK_SETTIME_LOG
// and reports success without touching the clock. With HORALINK_SETTIME_ERRNO
// set, it refuses every call with that errno instead, as the kernel refuses a
// program without CAP_SYS_TIME, and records nothing.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" int clock_settime(clockid_t clock, const struct timespec* when) {
  if (const char* refusal = std::getenv("HORALINK_SETTIME_ERRNO"); refusal != nullptr) {
    errno = std::atoi(refusal);
    return -1;
  }
  const char* path = std::getenv("HORALINK_SETTIME_LOG");
  if (path != nullptr) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%d %lld %ld\n", static_cast<int>(clock),
                                     static_cast<long long>(when->tv_sec), static_cast<long>(when->tv_nsec));
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, line, static_cast<std::size_t>(length)) != length) {
        // Nothing to report to: the test finds the line missing.
      }
      close(fd);
    }
  }
  return 0;
}
