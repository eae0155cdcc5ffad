// horalink-sync: one synchronisation from the command line, for headless use
// (a systemd timer, cron) and for a first try of a new clock. It reads the
// desktop program's profile but never writes it, opens only the port it is
// given, and prints the cause of a failure on standard error.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "clocklink/comm_port.h"
#include "clocklink/sync_run.h"
#include "framework/winapp.h"
#include "res/resources.h"
#include "win32/error.h"

namespace {

constexpr int kExitSet = 0;
constexpr int kExitNotSet = 1;
constexpr int kExitUsage = 2;

constexpr const char kUsage[] =
    "Usage: horalink-sync [--query] [--profile FILE] PORT\n"
    "\n"
    "Sets the computer's clock once from the GPS clock on serial port PORT\n"
    "(COM1 to COM4, mapped in the profile's [Ports] section, or a device path\n"
    "such as /dev/ttyUSB0) and prints the outcome.\n"
    "\n"
    "  --query         read the clock but do not set the computer's clock; print\n"
    "                  the clock's time and the computer's offset from it\n"
    "                  (positive: the computer is behind)\n"
    "  --profile FILE  read the settings from FILE (a path; a bare name is in the\n"
    "                  current directory) instead of horalink.INI in\n"
    "                  $XDG_CONFIG_HOME (else ~/.config); it is never written\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "The outcome goes to standard output; the cause of a failure, when the system\n"
    "gives one, to standard error.\n"
    "\n"
    "Exit status: 0 when the clock was set (with --query: when a time was read),\n"
    "1 when it was not, 2 for bad usage. Setting the clock needs CAP_SYS_TIME.\n";

struct Options {
  bool query = false;
  std::string profile;
  std::string port;
};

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
    } else if (arg == "--profile" || arg.starts_with("--profile=")) {
      const bool joined = arg != "--profile";
      const std::string file = joined ? arg.substr(std::strlen("--profile="))
                               : i + 1 < argc ? argv[++i]
                                              : "";
      if (file.empty()) {
        std::fprintf(stderr, "horalink-sync: --profile needs a FILE\n");
        return Parse::Bad;
      }
      options.profile = file;
    } else {
      std::fprintf(stderr, "horalink-sync: unknown option '%s'\n", arg.c_str());
      return Parse::Bad;
    }
  }
  if (!havePort) {
    std::fprintf(stderr, "horalink-sync: no PORT given\n");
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

  const CString port(options.port);
  int status = kExitNotSet;
  if (options.query) {
    status = Query(commPort, port);
  } else {
    CString text;
    status = SyncClock(commPort, port, text) ? kExitSet : kExitNotSet;
    PrintUnreportedCause(text);
    PrintStatus(text);
  }
  std::fflush(stdout);
  return status;
}
