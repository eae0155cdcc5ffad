// horalink-sync: one synchronisation from the command line, for headless use
// (a systemd timer, cron) and for a first try of a new clock; or, with --feed,
// the clock's readings to the millisecond handed to chronyd or ntpd; or, with
// --scan, what answers on each serial port; or, with --calibrate, an NMEA
// receiver's delay. It reads the desktop program's profile but never writes
// it (--calibrate: its one entry NmeaDelay alone), opens only the port it is
// given (--scan: the serial devices present and the ports given), and prints
// the cause of a failure on standard error.

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/port_scan.h"
#include "clocklink/sync_command.h"
#include "feed/refclock_feed.h"
#include "framework/winapp.h"
#include "history/report.h"
#include "history/store.h"
#include "res/resources.h"
#include "win32/capabilities.h"

namespace {

using synccmd::kExitNotSet;
using synccmd::kExitSet;
using synccmd::kExitUsage;

// One day. ParseSeconds enforces this limit and SayNeeds prints it, but the usage text spells out
// 86400 by hand, so a change here needs the same change there.
constexpr int kMaxEverySeconds = 86'400;

// Printed whole on standard output for --help, with exit status 0, and on standard error after the
// specific message for bad usage, with exit status 2. Nothing ties the limits and modes named here
// to the parser, so the two have to be kept in step by hand.
constexpr const char kUsage[] =
    "Usage: horalink-sync [--precise | --query] [--profile FILE] [--] PORT\n"
    "       horalink-sync --scan [--profile FILE] [--] [PORT...]\n"
    "       horalink-sync --feed sock:PATH|shm:N [--every SECONDS] [--profile FILE] [--] PORT\n"
    "       horalink-sync --calibrate [--profile FILE] [--] PORT\n"
    "       horalink-sync --history [--since DURATION] [--csv] [--history-file FILE]\n"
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
    "                  (positive: the computer is behind) with its bound, from\n"
    "                  a burst of readings, else to the whole second (+-0.5 s)\n"
    "  --feed sock:PATH\n"
    "                  read the clock to the millisecond and send the reading to\n"
    "                  chronyd's socket PATH (refclock SOCK PATH); never sets the\n"
    "                  clock, needs no capability\n"
    "  --feed shm:N    the same into shared memory segment N, which ntpd and\n"
    "                  chronyd read (refclock SHM N)\n"
    "  --every SECONDS with --feed: a reading every SECONDS (1 to 86400) until\n"
    "                  SIGTERM or SIGINT, then exit 0; a failed reading is\n"
    "                  reported and the feed goes on\n"
    "  --calibrate     measure the delay of the NMEA receiver on PORT against\n"
    "                  the computer's clock (about 20 s), print it with its\n"
    "                  spread and write it as NmeaDelay in the profile's [Clock]\n"
    "                  section, the one entry any mode writes; warns when no\n"
    "                  time service keeps the computer's clock; sets nothing\n"
    "  --history       print a summary of the runs kept in the history: how many,\n"
    "                  the failures by cause, the offsets' mean, standard deviation\n"
    "                  and largest, and the computer's clock's drift in ppm\n"
    "  --since DURATION\n"
    "                  with --history: only the runs of the last DURATION (90s,\n"
    "                  45m, 12h, 7d, 2w; a number alone is seconds)\n"
    "  --csv           with --history: the runs as CSV instead of the summary\n"
    "  --history-file FILE\n"
    "                  with --history: read FILE (and nothing else; it is never\n"
    "                  changed) instead of the history this user's runs add to\n"
    "                  ($STATE_DIRECTORY/history.sqlite in a unit, else\n"
    "                  $XDG_STATE_HOME/horalink/history.sqlite, else\n"
    "                  ~/.local/state/horalink/history.sqlite) and the units'\n"
    "                  files this user may read (/var/lib/horalink-sync/ and\n"
    "                  /var/lib/horalink-feed/history.sqlite)\n"
    "  --scan          list the serial devices present and the PORTs given, and\n"
    "                  say what answers on each: an NMEA receiver, the clock, or\n"
    "                  no clock (about 2 s a port, with the stored line settings;\n"
    "                  nothing is sent to a port that streams, nothing is set)\n"
    "  --profile FILE, --profile=FILE\n"
    "                  read the settings from FILE (a path; a bare name is in the\n"
    "                  current directory) instead of horalink.INI in\n"
    "                  $XDG_CONFIG_HOME (else ~/.config); it is never written\n"
    "                  but by --calibrate\n"
    "  --help, -h      print this text and exit\n"
    "  --version       print the version and exit\n"
    "  --              every later argument is PORT, even one starting with '-'\n"
    "\n"
    "The outcome goes to standard output; the cause of a failure, when the system\n"
    "gives one, to standard error.\n"
    "\n"
    "Exit status: 0 when the clock was set or slewed (with --query: when a time\n"
    "was read; with --feed: when the reading was sent, or --every ended by a\n"
    "signal; with --scan: when a clock answered on a port; with --calibrate:\n"
    "when the delay was written), 1 when it was not,\n"
    "2 for bad usage. Setting the clock needs CAP_SYS_TIME, or membership of\n"
    "group horalink-clock (see horalink-sync(1)).\n";

// Filled by ParseArguments and read by main. With nothing but a PORT the defaults mean one step to
// the whole second. Once parsing has returned Run, at most one of precise, query, calibrate, feed,
// scan and history is on.
struct Options {
  bool precise = false;
  bool query = false;
  bool calibrate = false;
  std::string feed;  // empty: no feed
  // ParseSeconds refuses 0, so 0 can only mean that --every was not given, and the checks on
  // combinations rely on that.
  int everySeconds = 0;  // 0: one reading
  bool scan = false;
  std::string profile;
  std::string port;
  bool history = false;
  bool csv = false;
  // Without a value there is no limit in time; --since stores one only when its text could be read
  // as a duration.
  std::optional<std::int64_t> sinceMs;
  std::string historyFile;
  std::vector<std::string> scanPorts;  // with --scan: any number
};

// Whole seconds, 1 to kMaxEverySeconds, nothing else.
bool ParseSeconds(const std::string& text, int& seconds) {
  // Digits only, checked first because strtoull itself is more lenient: it skips leading spaces
  // and takes a sign, so "-1" would come back as a huge number instead of an error.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull reports overflow only through errno and leaves it alone on success, so an earlier
  // error has to be cleared before the call.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // "0" and "86401" both fail here and leave the caller's value untouched. What passes is at most
  // 86400, so the cast to int below cannot lose anything.
  if (errno != 0 || value < 1 || value > kMaxEverySeconds) return false;
  seconds = static_cast<int>(value);
  return true;
}

// What main does next: Run goes on to the chosen mode, Help and Version print and exit 0, Bad
// prints the usage text and exits 2. The message saying what was wrong has already been printed
// when Bad is returned.
enum class Parse { Run, Help, Version, Bad };

// The values start above any character, so a long option can't be mistaken for 'h' or for the ':'
// and '?' that getopt_long returns on errors.
enum LongOnly : int {
  kQuery = 256, kPrecise, kProfile, kFeed, kEvery, kVersion, kScan, kHistory, kSince, kCsv, kHistoryFile,
  kCalibrate
};

// The null flag pointers make getopt_long return the last field of the entry. It also takes
// unambiguous abbreviations, such as --cal for --calibrate, so a new name can make a short form
// that worked before ambiguous. The entry of zeros ends the table.
constexpr option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},       {"version", no_argument, nullptr, kVersion},
    {"query", no_argument, nullptr, kQuery},   {"precise", no_argument, nullptr, kPrecise},
    {"profile", required_argument, nullptr, kProfile},
    {"feed", required_argument, nullptr, kFeed},
    {"every", required_argument, nullptr, kEvery},
    {"history", no_argument, nullptr, kHistory},
    {"since", required_argument, nullptr, kSince},
    {"csv", no_argument, nullptr, kCsv},
    {"history-file", required_argument, nullptr, kHistoryFile},
    {"scan", no_argument, nullptr, kScan},
    {"calibrate", no_argument, nullptr, kCalibrate},
    {nullptr, 0, nullptr, 0},
};

// What an option that needs a value says when it has none, or a bad one.
void SayNeeds(int option) {
  // Reached in two ways: with the option just read when its value is bad, and with optopt when the
  // value is absent. Both carry the same LongOnly number, so one message serves for both.
  switch (option) {
    case kProfile:
      std::fprintf(stderr, "horalink-sync: --profile needs a FILE\n");
      break;
    case kFeed:
      std::fprintf(stderr, "horalink-sync: --feed needs sock:PATH or shm:N\n");
      break;
    case kEvery:
      std::fprintf(stderr, "horalink-sync: --every needs whole SECONDS from 1 to %d\n", kMaxEverySeconds);
      break;
    case kSince:
      std::fprintf(stderr, "horalink-sync: --since needs a DURATION such as 90s, 45m, 12h, 7d or 2w\n");
      break;
    case kHistoryFile:
      std::fprintf(stderr, "horalink-sync: --history-file needs a FILE\n");
      break;
    default:
      break;
  }
}

// Works in two passes: the loop reads each option and checks its value alone, then the tests after
// it refuse combinations that make no sense. The first error ends the parse, possibly with options
// half filled, so the caller may use them only after Run.
Parse ParseArguments(int argc, char** argv, Options& options) {
  opterr = 0;  // our own messages, below
  optind = 1;
  for (;;) {
    int index = -1;
    // The leading ':' makes a missing value come back as ':' rather than '?', which lets it have
    // its own message. GNU getopt_long moves plain arguments to the end as it goes, so PORT may
    // stand before the options, unless POSIXLY_CORRECT is set.
    const int option = getopt_long(argc, argv, ":h", kOptions, &index);
    // From here optind is the index of the first plain argument, with a "--" already skipped.
    if (option == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    switch (option) {
      case 'h':
        // Returns at once: later arguments are not looked at and combinations are not checked, so
        // --query --feed shm:0 --help still prints the help.
        return Parse::Help;
      case kVersion:
        return Parse::Version;
      case kQuery:
        options.query = true;
        break;
      case kPrecise:
        options.precise = true;
        break;
      case kScan:
        options.scan = true;
        break;
      case kCalibrate:
        options.calibrate = true;
        break;
      case kProfile:
        // "--profile=" arrives here as an empty value, not as a missing one. It is refused because
        // ProfileFile takes an empty name to mean the default profile.
        if (value.empty()) {
          SayNeeds(option);
          return Parse::Bad;
        }
        options.profile = value;
        break;
      case kFeed: {
        std::string unused;
        // Checked while parsing, so a malformed destination is bad usage, reported before a port
        // is opened. The string the check fills is not read; SayNeeds words the message.
        if (!feed::CheckSinkSpec(value, unused)) {
          SayNeeds(option);
          return Parse::Bad;
        }
        options.feed = value;
        break;
      }
      case kEvery:
        if (!ParseSeconds(value, options.everySeconds)) {
          SayNeeds(option);
          return Parse::Bad;
        }
        break;
      case kHistory:
        options.history = true;
        break;
      case kCsv:
        options.csv = true;
        break;
      case kSince:
        options.sinceMs = history::ParseDuration(value);
        if (!options.sinceMs) {
          SayNeeds(option);
          return Parse::Bad;
        }
        break;
      case kHistoryFile:
        // An empty name would later look the same as the option not being given, and the default
        // history would be shown instead.
        if (value.empty()) {
          SayNeeds(option);
          return Parse::Bad;
        }
        options.historyFile = value;
        break;
      case ':':
        // After a missing value getopt_long leaves the option's own number in optopt; the returned
        // option is just ':'.
        SayNeeds(optopt);
        return Parse::Bad;
      default:
        std::fprintf(stderr, "horalink-sync: unknown option '%s'\n", argv[optind - 1]);
        return Parse::Bad;
    }
  }
  // These three only refine --history. Left unrefused, they would have no effect in another mode
  // and the user would not be told.
  if (!options.history && (options.csv || options.sinceMs || !options.historyFile.empty())) {
    std::fprintf(stderr, "horalink-sync: --since, --csv and --history-file go with --history\n");
    return Parse::Bad;
  }
  // Settled before the PORT checks below, since this mode must have no plain argument at all:
  // optind < argc means that one is left over.
  if (options.history) {
    if (options.query || options.precise || !options.feed.empty() || options.everySeconds > 0 ||
        options.scan || options.calibrate || optind < argc) {
      std::fprintf(stderr, "horalink-sync: --history takes no PORT and no other mode\n");
      return Parse::Bad;
    }
    return Parse::Run;
  }
  // Also ahead of the PORT checks, because a scan accepts none, one or many. --history needs no
  // test here, as it has already returned.
  if (options.scan) {
    if (options.query || options.precise || !options.feed.empty() || options.everySeconds > 0 ||
        options.calibrate) {
      std::fprintf(stderr, "horalink-sync: --scan goes with no other mode\n");
      return Parse::Bad;
    }
    // All the plain arguments, in order; the list is empty when none was given.
    options.scanPorts.assign(argv + optind, argv + argc);
    return Parse::Run;
  }
  // The modes that remain, setting, query, feed and calibrate, need exactly one PORT.
  if (optind >= argc) {
    std::fprintf(stderr, "horalink-sync: no PORT given\n");
    return Parse::Bad;
  }
  if (argc - optind > 1) {
    std::fprintf(stderr, "horalink-sync: only one PORT may be given\n");
    return Parse::Bad;
  }
  options.port = argv[optind];
  if (!options.feed.empty() && options.query) {
    std::fprintf(stderr, "horalink-sync: --query and --feed do not go together\n");
    return Parse::Bad;
  }
  if (options.precise && (options.query || !options.feed.empty())) {
    std::fprintf(stderr, "horalink-sync: --precise sets the clock: not with --query or --feed\n");
    return Parse::Bad;
  }
  if (options.calibrate && (options.query || options.precise || !options.feed.empty())) {
    std::fprintf(stderr, "horalink-sync: --calibrate goes with no other mode\n");
    return Parse::Bad;
  }
  // This also catches --every beside --calibrate or --query, whose own tests do not look at it:
  // --calibrate --every 5 COM1 passes the test above and is refused here.
  if (options.everySeconds > 0 && options.feed.empty()) {
    std::fprintf(stderr, "horalink-sync: --every goes with --feed\n");
    return Parse::Bad;
  }
  return Parse::Run;
}

// A FILE given on the command line is a path as the shell sees it; a bare
// name would otherwise be taken from the profile folder.
std::string ProfileFile(const std::string& given) {
  // The default stays a bare name on purpose, so that it is looked up in the profile folder.
  if (given.empty()) {
    return "horalink.INI";
  }
  // "my.ini" becomes "./my.ini", while "conf/my.ini" and "/etc/my.ini" already hold a slash and
  // pass unchanged.
  return given.find('/') == std::string::npos ? "./" + given : given;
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

  // Finished before the profile, the port object and the capabilities come into play, as reading
  // the history needs none of them.
  if (options.history) {
    const int shown =
        history::ShowHistory({options.historyFile, options.sinceMs, options.csv}, std::cout, std::cerr);
    std::cout.flush();
    return shown == 0 ? kExitSet : kExitNotSet;
  }

  // The same profile as the desktop program, whatever this executable is called.
  CWinApp app("horalink-sync");
  const std::string profile = ProfileFile(options.profile);
  app.SetProfileName(profile.c_str());

  // Only the port named here is opened, and the profile is only read (but
  // for the one entry --calibrate writes).
  CCommPort commPort{CCommPort::WithoutStoredSettings{}};
  commPort.m_bVerbose = true;
  synccmd::ReportToStandardError();

  // Reading the clock never sets it: whatever rights the program was started
  // with are given up for good before the port or the daemon's end is opened.
  if (options.query || options.scan || options.calibrate || !options.feed.empty()) {
    // Zero means success; otherwise the value is an error number for strerror. A failure ends the
    // run, so a mode that only reads never goes on with rights it was meant to lose. Plain and
    // --precise runs skip this block because they need the right to set the clock.
    if (const int err = platform::GiveUpCapabilities()) {
      synccmd::PrintCause("giving up capabilities", std::strerror(err));
      return kExitNotSet;
    }
  }

  const CString port(options.port);
  // The order of the branches below does not decide between modes, since the parser lets through
  // at most one; the last branch is the plain or --precise setting.
  int status = kExitNotSet;
  if (options.scan) {
    status = ScanPorts(options.scanPorts, std::cout);
  } else if (!options.feed.empty()) {
    // With everySeconds at 0 this is a single reading; otherwise it goes on until a signal ends
    // it.
    status = synccmd::Feed(commPort, port, options.feed, options.everySeconds);
  } else if (options.calibrate) {
    status = synccmd::Calibrate(commPort, port);
  } else if (options.query) {
    status = synccmd::Query(commPort, port);
  } else {
    status = synccmd::SetOnce(commPort, port, options.precise);
  }
  std::fflush(stdout);
  return status;
}
