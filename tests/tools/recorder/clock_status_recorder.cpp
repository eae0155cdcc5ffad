// Beside the clock_settime and adjtime recorder, in the same preloaded
// library: with HORALINK_CLOCK_STATUS set (a number), adjtimex calls that only
// read are answered with that status word, so a program can be shown a kernel
// clock that some service keeps, or none. Any other adjtimex call is refused:
// nothing from a test is meant to reach the kernel's clock.

#include <sys/timex.h>

#include <cerrno>
#include <cstdlib>

extern "C" int adjtimex(struct timex* buffer) {
  const char* status = std::getenv("HORALINK_CLOCK_STATUS");
  if (buffer->modes != 0 || status == nullptr) {
    errno = EPERM;
    return -1;
  }
  *buffer = timex{};
  buffer->status = std::atoi(status);
  return (buffer->status & STA_UNSYNC) != 0 ? TIME_ERROR : TIME_OK;
}
