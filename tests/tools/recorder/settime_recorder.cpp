// Preloaded into a program under test: records each call that would change the
// clock, one line each, in the file named by HORALINK_SETTIME_LOG, and reports
// success without touching the clock:
//   clock_settime                 "CLOCK SECONDS NANOSECONDS"
//   clock_adjtime, ADJ_SETOFFSET  "setoffset CLOCK OFFSET_NS at SECONDS NANOSECONDS"
//                                 (the offset asked, and the real time of the call)
//   adjtime                       "adjtime SECONDS MICROSECONDS"
//   clock_adjtime, ADJ_FREQUENCY  "frequency CLOCK SCALED_PPM" (timex.freq: ppm times 65536)
// A clock_adjtime that only reads (modes 0) is answered with the frequency
// HORALINK_CLOCK_FREQUENCY holds (timex.freq's scaled ppm), and refused when it is not set.
// With HORALINK_SETTIME_ERRNO set, it refuses every such call with that errno
// instead, as the kernel refuses a program without CAP_SYS_TIME, and records
// nothing; with HORALINK_SETTIME_KERNEL=1 it hands them to the kernel itself
// (the test command drops CAP_SYS_TIME, so the kernel refuses them).
//
// The system log is stood in for too: a connection to /dev/log is accepted
// without a socket behind it, and what is sent on it is taken and dropped.
// With HORALINK_SETTIME_SYSLOG=record each record is written to the same file
// instead, in order with the calls, as "log PRIORITY MESSAGE" (the priority
// with its facility, the message without the header); with
// HORALINK_SETTIME_SYSLOG=unreachable the connection fails as with no log
// daemon running.
//
// With HORALINK_SETTIME_CAP=1 the program is told by capget that it holds
// CAP_SYS_TIME, as a service run as root is, so that it changes the clock
// itself (recorded as above) rather than asking the helper.
//
// Every setting is read when the recorder is loaded: a program that clears its
// environment (horalink-settime) is recorded all the same. A program that runs
// horalink-settime with posix_spawn hands it the recorder and these settings,
// so the helper a program falls back on is stood in for in the same way.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Settings {
  std::string log;
  bool refuse = false;
  int refusal = 0;
  bool kernel = false;
  bool logUnreachable = false;
  bool logRecorded = false;
  bool holdsTime = false;
  bool frequencyKnown = false;
  long frequency = 0;
  std::vector<std::string> environment;  // the settings, as handed on to the helper
  int logFd = -1;  // the descriptor "connected" to the stand-in log
};

Settings& TheSettings() {
  static Settings settings;
  return settings;
}

__attribute__((constructor)) void ReadSettings() {
  for (const char* name : {"HORALINK_SETTIME_LOG", "HORALINK_SETTIME_ERRNO", "HORALINK_SETTIME_KERNEL",
                           "HORALINK_SETTIME_SYSLOG", "HORALINK_CLOCK_FREQUENCY"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      TheSettings().environment.push_back(std::string(name) + "=" + value);
    }
  }
  if (const char* path = std::getenv("HORALINK_SETTIME_LOG"); path != nullptr) TheSettings().log = path;
  if (const char* refusal = std::getenv("HORALINK_SETTIME_ERRNO"); refusal != nullptr) {
    TheSettings().refuse = true;
    TheSettings().refusal = std::atoi(refusal);
  }
  if (const char* kernel = std::getenv("HORALINK_SETTIME_KERNEL"); kernel != nullptr) {
    TheSettings().kernel = std::strcmp(kernel, "1") == 0;
  }
  if (const char* syslog = std::getenv("HORALINK_SETTIME_SYSLOG"); syslog != nullptr) {
    TheSettings().logUnreachable = std::strcmp(syslog, "unreachable") == 0;
    TheSettings().logRecorded = std::strcmp(syslog, "record") == 0;
  }
  if (const char* frequency = std::getenv("HORALINK_CLOCK_FREQUENCY"); frequency != nullptr) {
    TheSettings().frequencyKnown = true;
    TheSettings().frequency = std::atol(frequency);
  }
  if (const char* cap = std::getenv("HORALINK_SETTIME_CAP"); cap != nullptr) {
    TheSettings().holdsTime = std::strcmp(cap, "1") == 0;
  }
}

template <typename Function>
Function* Real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

void Append(const char* text, std::size_t length) {
  if (TheSettings().log.empty()) return;
  const int fd = open(TheSettings().log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, text, length) != static_cast<ssize_t>(length)) {
      // Nothing to report to: the test finds the line missing.
    }
    close(fd);
  }
}

// False, with errno set, when the call is to be refused.
bool Record(const char* line, int length) {
  if (TheSettings().refuse) {
    errno = TheSettings().refusal;
    return false;
  }
  Append(line, static_cast<std::size_t>(length));
  return true;
}

bool IsSystemLog(const sockaddr* address, socklen_t length) {
  if (address == nullptr || address->sa_family != AF_UNIX) return false;
  const auto* local = reinterpret_cast<const sockaddr_un*>(address);
  const std::size_t pathRoom = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  return strnlen(local->sun_path, pathRoom) == 8 && std::strncmp(local->sun_path, "/dev/log", 8) == 0;
}

}  // namespace

extern "C" int capget(cap_user_header_t header, cap_user_data_t data) {
  const int result = Real<int(cap_user_header_t, cap_user_data_t)>("capget")(header, data);
  if (result == 0 && data != nullptr && TheSettings().holdsTime) {
    data[CAP_TO_INDEX(CAP_SYS_TIME)].effective |= CAP_TO_MASK(CAP_SYS_TIME);
  }
  return result;
}

extern "C" int clock_settime(clockid_t clock, const struct timespec* when) {
  if (TheSettings().kernel) return Real<int(clockid_t, const timespec*)>("clock_settime")(clock, when);
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%d %lld %ld\n", static_cast<int>(clock),
                                   static_cast<long long>(when->tv_sec), static_cast<long>(when->tv_nsec));
  return Record(line, length) ? 0 : -1;
}

extern "C" int clock_adjtime(clockid_t clock, struct timex* change) {
  if (TheSettings().kernel) return Real<int(clockid_t, timex*)>("clock_adjtime")(clock, change);
  if (change->modes == 0) {
    if (!TheSettings().frequencyKnown) {
      errno = EPERM;
      return -1;
    }
    *change = timex{};
    change->freq = TheSettings().frequency;
    return TIME_OK;
  }
  if (change->modes == ADJ_FREQUENCY) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "frequency %d %ld\n", static_cast<int>(clock),
                                     static_cast<long>(change->freq));
    return Record(line, length) ? TIME_OK : -1;
  }
  if ((change->modes & ADJ_SETOFFSET) == 0) {
    // Nothing else is meant to reach the kernel's clock from a test.
    errno = EPERM;
    return -1;
  }
  const long long scale = (change->modes & ADJ_NANO) != 0 ? 1 : 1000;
  const long long offsetNs = static_cast<long long>(change->time.tv_sec) * 1'000'000'000LL +
                             static_cast<long long>(change->time.tv_usec) * scale;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char line[128];
  const int length = std::snprintf(line, sizeof line, "setoffset %d %lld at %lld %ld\n", static_cast<int>(clock),
                                   offsetNs, static_cast<long long>(now.tv_sec), static_cast<long>(now.tv_nsec));
  return Record(line, length) ? TIME_OK : -1;
}

extern "C" int adjtime(const struct timeval* delta, struct timeval* left) {
  if (TheSettings().kernel) return Real<int(const timeval*, timeval*)>("adjtime")(delta, left);
  char line[96];
  const int length = std::snprintf(line, sizeof line, "adjtime %lld %ld\n", static_cast<long long>(delta->tv_sec),
                                   static_cast<long>(delta->tv_usec));
  if (!Record(line, length)) return -1;
  if (left != nullptr) *left = timeval{};
  return 0;
}

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  if (!IsSystemLog(address, length)) return Real<int(int, const sockaddr*, socklen_t)>("connect")(fd, address, length);
  if (TheSettings().logUnreachable) {
    errno = ENOENT;
    return -1;
  }
  TheSettings().logFd = fd;
  return 0;
}

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  if (fd < 0 || fd != TheSettings().logFd) return Real<ssize_t(int, const void*, size_t, int)>("send")(fd, data, size, flags);
  if (!TheSettings().logRecorded) return static_cast<ssize_t>(size);
  // "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE", a NUL at the end on a stream.
  std::string record(static_cast<const char*>(data), size);
  if (!record.empty() && record.back() == '\0') record.pop_back();
  const int priority = record.starts_with("<") ? std::atoi(record.c_str() + 1) : -1;
  const std::size_t start = record.find("]: ");
  const std::string line = "log " + std::to_string(priority) + " " +
                           (start == std::string::npos ? record : record.substr(start + 3)) + "\n";
  Append(line.data(), line.size());
  return static_cast<ssize_t>(size);
}

extern "C" int close(int fd) {
  if (fd >= 0 && fd == TheSettings().logFd) TheSettings().logFd = -1;
  return Real<int(int)>("close")(fd);
}

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  using Spawn = int(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                    char* const[], char* const[]);
  const char* slash = std::strrchr(path, '/');
  if (std::strcmp(slash != nullptr ? slash + 1 : path, "horalink-settime") != 0) {
    return Real<Spawn>("posix_spawn")(pid, path, actions, attributes, argv, envp);
  }
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&ReadSettings), &self) == 0 || self.dli_fname == nullptr) return ENOEXEC;
  std::vector<std::string> added = TheSettings().environment;
  added.push_back(std::string("LD_PRELOAD=") + self.dli_fname);
  added.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  std::vector<char*> environment;
  for (char* const* e = envp; e != nullptr && *e != nullptr; ++e) environment.push_back(*e);
  for (std::string& entry : added) environment.push_back(entry.data());
  environment.push_back(nullptr);
  return Real<Spawn>("posix_spawn")(pid, path, actions, attributes, argv, environment.data());
}
