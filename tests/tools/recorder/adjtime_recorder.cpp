// Beside the clock_settime recorder, in the same preloaded library: each
// adjtime call that asks for a slew is recorded as a line "adjtime seconds
// microseconds" in HORALINK_SETTIME_LOG, and refused like clock_settime when
// HORALINK_SETTIME_ERRNO is set. With HORALINK_CLOCK_STATUS set (a number),
// adjtimex calls that only read are answered with that status word, so a
// program can be shown a kernel clock some service keeps, or none.

#include <fcntl.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" int adjtime(const struct timeval* delta, struct timeval* olddelta) {
  if (const char* refusal = std::getenv("HORALINK_SETTIME_ERRNO"); refusal != nullptr) {
    errno = std::atoi(refusal);
    return -1;
  }
  if (olddelta != nullptr) *olddelta = timeval{};
  const char* path = std::getenv("HORALINK_SETTIME_LOG");
  if (delta != nullptr && path != nullptr) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "adjtime %lld %ld\n",
                                     static_cast<long long>(delta->tv_sec),
                                     static_cast<long>(delta->tv_usec));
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

extern "C" int adjtimex(struct timex* buffer) {
  const char* status = std::getenv("HORALINK_CLOCK_STATUS");
  if (buffer->modes != 0 || status == nullptr) {
    errno = EPERM;  // nothing but reading is ever meant to reach the kernel from a test
    return -1;
  }
  *buffer = timex{};
  buffer->status = std::atoi(status);
  return (buffer->status & STA_UNSYNC) != 0 ? TIME_ERROR : TIME_OK;
}
