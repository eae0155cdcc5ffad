// horalink-sync: one synchronisation from the command line, for headless use
// (a systemd timer, cron) and for a first try of a new clock; or, with --feed,
// the clock's readings to the millisecond handed to chronyd or ntpd. It reads
// the desktop program's profile but never writes it, opens only the port it is
// given, and prints the cause of a failure on standard error.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "clocklink/comm_port.h"
#include "clocklink/precise_reading.h"
#include "clocklink/precise_run.h"
#include "clocklink/sync_run.h"
#include "clocklink/time_service.h"
#include "feed/refclock_feed.h"
#include "framework/winapp.h"
#include "res/resources.h"
#include "win32/capabilities.h"
#include "win32/error.h"

namespace {

constexpr int kExitSet = 0;
constexpr int kExitNotSet = 1;
constexpr int kExitUsage = 2;

constexpr int kMaxEverySeconds = 86'400;

constexpr const char kUsage[] =
    "Usage: horalink-sync [--precise | --query] [--profile FILE] [--] PORT\n"
    "       horalink-sync --feed sock:PATH|shm:N [--every SECONDS] [--profile FILE] [--] PORT\n"
    "\n"
    "Sets the computer's clock once from the GPS clock on serial port PORT\n"
    "(COM1 to COM4, mapped in the profile's [Ports] section, or a device path\n"
    "such as /dev/ttyUSB0) and prints the outcome.\n"
    "\n"
    "  --precise       set the clock to the millisecond from a burst of readings\n"
    "                  (about 2 s): an offset below 0.128 s is slewed, so that the\n"
    "                  clock never runs backwards, a larger one stepped; without it\n"
    "                  the clock is stepped to the whole second\n"
    "  --query         read the clock but do not set the computer's clock; print\n"
    "                  the clock's time and the computer's offset from it\n"
    "                  (positive: the computer is behind)\n"
    "  --feed sock:PATH\n"
    "                  read the clock to the millisecond and send the reading to\n"
    "                  chronyd's socket PATH (refclock SOCK PATH); never sets the\n"
    "                  clock, needs no capability\n"
    "  --feed shm:N    the same into shared memory segment N, which ntpd and\n"
    "                  chronyd read (refclock SHM N)\n"
    "  --every SECONDS with --feed: a reading every SECONDS (1 to 86400) until\n"
    "                  SIGTERM or SIGINT, then exit 0; a failed reading is\n"
    "                  reported and the feed goes on\n"
    "  --profile FILE, --profile=FILE\n"
    "                  read the settings from FILE (a path; a bare name is in the\n"
    "                  current directory) instead of horalink.INI in\n"
    "                  $XDG_CONFIG_HOME (else ~/.config); it is never written\n"
    "  --help, -h      print this text and exit\n"
    "  --version       print the version and exit\n"
    "  --              every later argument is PORT, even one starting with '-'\n"
    "\n"
    "The outcome goes to standard output; the cause of a failure, when the system\n"
    "gives one, to standard error.\n"
    "\n"
    "Exit status: 0 when the clock was set or slewed (with --query: when a time\n"
    "was read; with --feed: when the reading was sent, or --every ended by a\n"
    "signal), 1 when it was not, 2 for bad usage. Setting the clock needs\n"
    "CAP_SYS_TIME, or membership of group horalink-clock (see horalink-sync(1)).\n";

struct Options {
  bool precise = false;
  bool query = false;
  std::string feed;  // empty: no feed
  int everySeconds = 0;  // 0: one reading
  std::string profile;
  std::string port;
};

// The value of an option given as "--name VALUE" or "--name=VALUE"; false
// when there is none.
bool OptionValue(const std::string& arg, const char* name, int argc, char** argv, int& i,
                 std::string& value) {
  const std::string joined = std::string(name) + "=";
  if (arg.starts_with(joined)) {
    value = arg.substr(joined.size());
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    value.clear();
  }
  return !value.empty();
}

bool Takes(const std::string& arg, const char* name) {
  return arg == name || arg.starts_with(std::string(name) + "=");
}

// Whole seconds, 1 to kMaxEverySeconds, nothing else.
bool ParseSeconds(const std::string& text, int& seconds) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value < 1 || value > kMaxEverySeconds) return false;
  seconds = static_cast<int>(value);
  return true;
}

enum class Parse { Run, Help, Version, Bad };

Parse ParseArguments(int argc, char** argv, Options& options) {
  bool havePort = false;
  bool onlyOperands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyOperands || arg.empty() || arg[0] != '-' || arg == "-") {
      if (havePort) {
        std::fprintf(stderr, "horalink-sync: only one PORT may be given\n");
        return Parse::Bad;
      }
      options.port = arg;
      havePort = true;
    } else if (arg == "--") {
      onlyOperands = true;
    } else if (arg == "--help" || arg == "-h") {
      return Parse::Help;
    } else if (arg == "--version") {
      return Parse::Version;
    } else if (arg == "--query") {
      options.query = true;
    } else if (arg == "--precise") {
      options.precise = true;
    } else if (Takes(arg, "--profile")) {
      if (!OptionValue(arg, "--profile", argc, argv, i, options.profile)) {
        std::fprintf(stderr, "horalink-sync: --profile needs a FILE\n");
        return Parse::Bad;
      }
    } else if (Takes(arg, "--feed")) {
      std::string unused;
      if (!OptionValue(arg, "--feed", argc, argv, i, options.feed) ||
          !feed::CheckSinkSpec(options.feed, unused)) {
        std::fprintf(stderr, "horalink-sync: --feed needs sock:PATH or shm:N\n");
        return Parse::Bad;
      }
    } else if (Takes(arg, "--every")) {
      std::string seconds;
      if (!OptionValue(arg, "--every", argc, argv, i, seconds) ||
          !ParseSeconds(seconds, options.everySeconds)) {
        std::fprintf(stderr, "horalink-sync: --every needs whole SECONDS from 1 to %d\n",
                     kMaxEverySeconds);
        return Parse::Bad;
      }
    } else {
      std::fprintf(stderr, "horalink-sync: unknown option '%s'\n", arg.c_str());
      return Parse::Bad;
    }
  }
  if (!havePort) {
    std::fprintf(stderr, "horalink-sync: no PORT given\n");
    return Parse::Bad;
  }
  if (!options.feed.empty() && options.query) {
    std::fprintf(stderr, "horalink-sync: --query and --feed do not go together\n");
    return Parse::Bad;
  }
  if (options.precise && (options.query || !options.feed.empty())) {
    std::fprintf(stderr, "horalink-sync: --precise sets the clock: not with --query or --feed\n");
    return Parse::Bad;
  }
  if (options.everySeconds > 0 && options.feed.empty()) {
    std::fprintf(stderr, "horalink-sync: --every goes with --feed\n");
    return Parse::Bad;
  }
  return Parse::Run;
}

// A FILE given on the command line is a path as the shell sees it; a bare
// name would otherwise be taken from the profile folder.
std::string ProfileFile(const std::string& given) {
  if (given.empty()) {
    return "horalink.INI";
  }
  return given.find('/') == std::string::npos ? "./" + given : given;
}

// "horalink-sync: CreateFile: Access is denied.": the failing step and the
// system's text, on one line.
void PrintCause(std::string_view step, std::string_view cause) {
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.remove_suffix(1);
  if (cause.empty()) {
    std::fprintf(stderr, "horalink-sync: %.*s\n", static_cast<int>(step.size()), step.data());
  } else {
    std::fprintf(stderr, "horalink-sync: %.*s: %.*s\n", static_cast<int>(step.size()), step.data(),
                 static_cast<int>(cause.size()), cause.data());
  }
}

// The port's reports ("CreateFile\nAccess is denied.\n") come as message boxes:
// here they go to standard error instead.
int PrintReport(const char* text, const char* /*caption*/, UINT /*type*/) {
  const std::string_view report = text != nullptr ? text : "";
  const std::size_t lineEnd = report.find('\n');
  PrintCause(report.substr(0, lineEnd),
             lineEnd == std::string_view::npos ? std::string_view() : report.substr(lineEnd + 1));
  return IDOK;
}

// Steps of the run that fail without a report of the port's own; the
// thread's last error still holds their cause when the run has returned.
void PrintUnreportedCause(const CString& status) {
  static constexpr struct {
    const char* status;
    const char* step;
  } kSteps[] = {{"SetSystemTime() failed.\n", "SetSystemTime"}, {"ReadFile", "ReadFile"}};
  const DWORD code = GetLastError();
  for (const auto& step : kSteps) {
    if (status != step.status) continue;
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_FROM_SYSTEM,
                   nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (text != nullptr) {
      PrintCause(step.step, text);
      LocalFree(text);
    }
  }
}

void PrintStatus(const CString& status) {
  std::fputs(status.GetString(), stdout);
  if (status.IsEmpty() || status[status.GetLength() - 1] != '\n') {
    std::fputc('\n', stdout);
  }
}

int Query(CCommPort& commPort, const CString& port) {
  ClockReading reading{};
  CString status;
  if (!QueryClock(commPort, port, reading, status)) {
    PrintUnreportedCause(status);
    PrintStatus(status);
    return kExitNotSet;
  }
  const std::int64_t offset = reading.offsetMs;
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  const SYSTEMTIME& time = reading.clockTime;
  std::printf("Clock time %02u:%02u:%02u UTC\n", unsigned{time.wHour}, unsigned{time.wMinute},
              unsigned{time.wSecond});
  std::printf("Offset %c%" PRId64 ".%03" PRId64 " s\n", offset < 0 ? '-' : '+', magnitude / 1000,
              magnitude % 1000);
  return kExitSet;
}

// "+1.500123 s": seconds with their sign, to the microsecond.
std::string SignedSeconds(std::int64_t ns) {
  const std::int64_t us = (ns < 0 ? -ns : ns) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%c%" PRId64 ".%06" PRId64 " s", ns < 0 ? '-' : '+', us / 1'000'000,
                us % 1'000'000);
  return text;
}

// One reading, handed to the daemon. True when it went out.
bool FeedOnce(CCommPort& commPort, const CString& port, feed::Sink& sink, bool printSuccess) {
  PreciseReading reading;
  CString status;
  if (!ReadClockPrecisely(commPort, port, reading, status)) {
    PrintUnreportedCause(status);
    std::string text = status.GetString();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "horalink-sync: no reading: %s\n", text.c_str());
    return false;
  }
  const feed::Sample sample{reading.systemTime, static_cast<double>(reading.offsetNs) / 1e9};
  std::string error;
  if (!sink.Send(sample, error)) {
    std::fprintf(stderr, "horalink-sync: %s\n", error.c_str());
    return false;
  }
  if (printSuccess) {
    const SYSTEMTIME& t = reading.clockTime;
    std::printf("Clock time %02u:%02u:%02u.%03u UTC, offset %s (within %.3f s), sent to %s\n",
                unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond},
                unsigned{t.wMilliseconds}, SignedSeconds(reading.offsetNs).c_str(),
                static_cast<double>(reading.uncertaintyNs) / 1e9, sink.Describe().c_str());
    std::fflush(stdout);
  }
  return true;
}

// Readings until SIGTERM or SIGINT, one every `seconds` from the start of the
// last. The signals wait while a reading is under way, so the port is always
// closed when the program ends.
int Feed(CCommPort& commPort, const CString& port, const std::string& spec, int seconds) {
  std::string error;
  const std::unique_ptr<feed::Sink> sink = feed::OpenSink(spec, error);
  if (!sink) {
    std::fprintf(stderr, "horalink-sync: %s\n", error.c_str());
    return kExitNotSet;
  }
  if (seconds == 0) {
    return FeedOnce(commPort, port, *sink, true) ? kExitSet : kExitNotSet;
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  // Every reading is reported while they fail; of the good ones, only the
  // first after a start or a failure, so that months of feeding leave a short log.
  bool lastSent = false;
  for (;;) {
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    lastSent = FeedOnce(commPort, port, *sink, !lastSent);

    timespec next = started;
    next.tv_sec += seconds;
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec >= next.tv_nsec)) {
        break;
      }
      timespec wait{next.tv_sec - now.tv_sec, next.tv_nsec - now.tv_nsec};
      if (wait.tv_nsec < 0) {
        wait.tv_nsec += 1'000'000'000L;
        --wait.tv_sec;
      }
      const int caught = sigtimedwait(&stop, nullptr, &wait);
      if (caught == SIGINT || caught == SIGTERM) return kExitSet;
    }
    // A signal that came during the reading.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1) return kExitSet;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseArguments(argc, argv, options)) {
    case Parse::Help:
      std::fputs(kUsage, stdout);
      return kExitSet;
    case Parse::Version:
      std::printf("horalink-sync %s\n", res::kVersion.versionText);
      return kExitSet;
    case Parse::Bad:
      std::fputs(kUsage, stderr);
      return kExitUsage;
    case Parse::Run:
      break;
  }

  // The same profile as the desktop program, whatever this executable is called.
  CWinApp app("horalink-sync");
  const std::string profile = ProfileFile(options.profile);
  app.SetProfileName(profile.c_str());

  // Only the port named here is opened, and the profile is only read.
  CCommPort commPort{CCommPort::WithoutStoredSettings{}};
  commPort.m_bVerbose = true;
  SetMessageBoxHandler(PrintReport);

  // Reading the clock never sets it: whatever rights the program was started
  // with are given up for good before the port or the daemon's end is opened.
  if (options.query || !options.feed.empty()) {
    if (const int err = platform::GiveUpCapabilities()) {
      std::fprintf(stderr, "horalink-sync: giving up capabilities: %s\n", std::strerror(err));
      return kExitNotSet;
    }
  }

  const CString port(options.port);
  int status = kExitNotSet;
  if (!options.feed.empty()) {
    status = Feed(commPort, port, options.feed, options.everySeconds);
  } else if (options.query) {
    status = Query(commPort, port);
  } else {
    if (OtherTimeServiceKeepsClock()) std::fprintf(stderr, "horalink-sync: %s\n", kOtherTimeServiceWarning);
    CString text;
    const bool set = options.precise ? SyncClockPrecisely(commPort, port, text)
                                     : SyncClock(commPort, port, text);
    status = set ? kExitSet : kExitNotSet;
    PrintUnreportedCause(text);
    PrintStatus(text);
  }
  std::fflush(stdout);
  return status;
}
