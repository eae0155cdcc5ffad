// Preloaded by the soak into each horalink-sync it runs. It records every
// clock_settime call instead of making it, and the program's open descriptors
// and resident size: when it starts, when it flushes its standard output at
// the end of main (the run is over, but the layer's tables still hold what a
// run may have forgotten to close), and when it ends. As lines in the file
// named by HORALINK_SOAK_LOG:
//   start <descriptors> <rss KiB>
//   set <clock> <seconds> <nanoseconds>
//   flushed <descriptors> <rss KiB>
//   end <descriptors> <rss KiB>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Append(const char* line, int length) {
  const char* path = std::getenv("HORALINK_SOAK_LOG");
  if (path == nullptr || length <= 0) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, static_cast<std::size_t>(length)) != length) {
    // The soak finds the line missing and counts the run as failed.
  }
  close(fd);
}

// Open descriptors, not counting the one that lists them.
int Descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return -1;
  const int got = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

void Snapshot(const char* when) {
  char line[64];
  Append(line, std::snprintf(line, sizeof line, "%s %d %ld\n", when, Descriptors(), ResidentKiB()));
}

__attribute__((constructor)) void AtStart() { Snapshot("start"); }
__attribute__((destructor)) void AtEnd() { Snapshot("end"); }

}  // namespace

extern "C" int fflush(FILE* stream) {
  using Flush = int (*)(FILE*);
  static const auto next = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "fflush"));
  if (stream == stdout) Snapshot("flushed");
  return next != nullptr ? next(stream) : EOF;
}

extern "C" int clock_settime(clockid_t clock, const struct timespec* when) {
  char line[96];
  Append(line, std::snprintf(line, sizeof line, "set %d %lld %ld\n", static_cast<int>(clock),
                             static_cast<long long>(when->tv_sec), static_cast<long>(when->tv_nsec)));
  return 0;
}
