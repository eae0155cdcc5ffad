// Preloaded into a program under test: records each clock_settime call as a
// line "clock seconds nanoseconds", and each adjtime call as "adjtime seconds
// microseconds", in the file named by HORALINK_SETTIME_LOG, and reports
// success without touching the clock. With HORALINK_SETTIME_ERRNO set, it
// refuses every call with that errno instead, as the kernel refuses a program
// without CAP_SYS_TIME, and records nothing. Both are read when the recorder
// is loaded: a program that clears its environment (horalink-settime) is
// recorded all the same.

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Settings {
  std::string log;
  bool refuse = false;
  int refusal = 0;
};

Settings& TheSettings() {
  static Settings settings;
  return settings;
}

__attribute__((constructor)) void ReadSettings() {
  if (const char* path = std::getenv("HORALINK_SETTIME_LOG"); path != nullptr) TheSettings().log = path;
  if (const char* refusal = std::getenv("HORALINK_SETTIME_ERRNO"); refusal != nullptr) {
    TheSettings().refuse = true;
    TheSettings().refusal = std::atoi(refusal);
  }
}

// False, with errno set, when the call is to be refused.
bool Record(const char* line, int length) {
  if (TheSettings().refuse) {
    errno = TheSettings().refusal;
    return false;
  }
  if (TheSettings().log.empty()) return true;
  const int fd = open(TheSettings().log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line, static_cast<std::size_t>(length)) != length) {
      // Nothing to report to: the test finds the line missing.
    }
    close(fd);
  }
  return true;
}

}  // namespace

extern "C" int clock_settime(clockid_t clock, const struct timespec* when) {
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%d %lld %ld\n", static_cast<int>(clock),
                                   static_cast<long long>(when->tv_sec), static_cast<long>(when->tv_nsec));
  return Record(line, length) ? 0 : -1;
}

extern "C" int adjtime(const struct timeval* delta, struct timeval* left) {
  char line[96];
  const int length = std::snprintf(line, sizeof line, "adjtime %lld %ld\n", static_cast<long long>(delta->tv_sec),
                                   static_cast<long>(delta->tv_usec));
  if (!Record(line, length)) return -1;
  if (left != nullptr) *left = timeval{};
  return 0;
}
