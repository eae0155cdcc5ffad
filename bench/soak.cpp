// The soak: many runs of the real horalink-sync against the real clocksim,
// each with a fault drawn from a mix, each under a time limit. For every run
// it checks the exit code and status text the fault calls for, that the clock
// was set exactly when it should have been (through a preloaded probe, never
// for real), and that the program held no more descriptors after the run than
// before it, nor at its end. Over
// the whole soak it checks its own descriptors and resident size and the
// number of pseudo-terminals, before and after.
//
//   soak [--runs N] [--seed S] [--limit-ms MS]     (defaults: 200, the time, 10000)
//
// Run it without the right to set the clock, as every program here:
//   setpriv --bounding-set -sys_time --inh-caps -sys_time -- build-bench/bin/soak --runs 2000

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Each pass of main's loop draws a fault, lets ClockArgs turn it into clocksim options, and has
// ClockProcess start a clocksim and learn its device name. RunSync then runs horalink-sync on that
// device and gathers exit code, output and probe log into an Outcome. ParseProbe reads the log,
// and Judge compares it all with what the fault calls for, giving a reason or an empty string. The
// Tally of each fault collects the results for the closing table. The generator seeded in main
// makes every draw, so a seed repeats the same sequence of faults and options.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A new fault needs an entry in kFaults to be drawn, its options in ClockArgs, a name, and its
// expected outcome in Judge. PortHeld is made by main, which locks the device itself.
enum class Fault { None, NoEcho, WrongEcho, LateEcho, Silent, CutReply, Garbage, Flood, HangUp, PortHeld };

// Each fault stands here once, so each is equally likely, about one run in ten. Changing the order
// or length changes what a given seed draws.
constexpr std::array kFaults = {Fault::None,    Fault::NoEcho,  Fault::WrongEcho, Fault::LateEcho,
                                Fault::Silent,  Fault::CutReply, Fault::Garbage,  Fault::Flood,
                                Fault::HangUp,  Fault::PortHeld};

const char* Name(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::NoEcho: return "no echo";
    case Fault::WrongEcho: return "wrong echo";
    case Fault::LateEcho: return "late echo";
    case Fault::Silent: return "silent";
    case Fault::CutReply: return "cut reply";
    case Fault::Garbage: return "garbage";
    case Fault::Flood: return "flood";
    case Fault::HangUp: return "hang-up";
    case Fault::PortHeld: return "port held";
  }
  return "?";
}

// Judge compares the whole of standard output with these, line end included, so they must match
// the program's text byte for byte.
constexpr const char* kWriteFailed = "CClockState::WriteCommand() failed!\n";
constexpr const char* kParseFailed = "Failed to parse clock time.\n";

// The clocksim options that make the fault; some draw a number.
std::vector<std::string> ClockArgs(Fault fault, std::mt19937& random) {
  // Both ends are included. A draw here advances the generator main uses for the next fault, so
  // adding or removing one changes the rest of a seed's sequence.
  const auto pick = [&](int low, int high) {
    return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
  };
  switch (fault) {
    case Fault::NoEcho: return {"--no-echo"};
    case Fault::WrongEcho: return {"--wrong-echo"};
    case Fault::LateEcho: return {"--echo-delay", "1000"};  // later than all five tries of a character
    case Fault::Silent: return {"--no-reply"};
    case Fault::CutReply: return {"--cut-reply", pick(1, 10)};  // "5:HH:MM:SS" or less: no line end
    case Fault::Garbage: return {"--garbage"};
    case Fault::Flood: return {"--flood", "200"};
    case Fault::HangUp: return {"--hangup-after", pick(1, 4)};  // on a byte of "b0TU"
    case Fault::None:
    case Fault::PortHeld: return {};
  }
  return {};
}

// A file that cannot be opened gives an empty string. A missing probe log therefore reaches Judge
// as missing snapshots.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int OwnDescriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++count;
  }
  return count - 1;  // the listing's own
}

// The second field of statm is the resident size in pages: with 4096-byte pages, 500 pages give
// 500 * 4 = 2000 KiB.
long OwnResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// CapEff is a hexadecimal mask in which bit 25 is CAP_SYS_TIME: 0000000002000000 shifted right by
// 25 leaves 1. If the line cannot be found the answer is true, so that main refuses to run when in
// doubt.
bool MayTouchTheRealClock() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 25) & 1u;
  }
  return true;
}

// The pointers lead into the strings of args, which must stay alive and unchanged until the spawn.
// The closing null pointer is how posix_spawn finds the end.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// A clocksim of its own for each run, so that no run's fault outlives it.
class ClockProcess {
 public:
  // Returns true only once clocksim has announced its device. When the child was spawned but gave
  // no usable line, m_pid stays set, so the destructor still ends it.
  bool Start(const std::string& program, std::vector<std::string> args) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does not
    // carry the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    args.insert(args.begin(), {program, "--quiet"});
    std::vector<char*> argv = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int err = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below sees end of file if clocksim dies early,
    // instead of waiting out the deadline.
    close(out[1]);
    if (err != 0) {
      close(out[0]);
      m_pid = -1;
      return false;
    }
    // "clocksim: GPS clock on /dev/pts/N"
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    char c = 0;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      // The short poll lets the loop look at the deadline even when nothing arrives. A hang-up
      // also wakes it, and the read then returns 0 and ends the loop.
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        if (read(out[0], &c, 1) != 1) break;
        line += c;
      }
    }
    close(out[0]);
    const auto space = line.rfind(' ');
    if (line.empty() || line.back() != '\n' || space == std::string::npos) return false;
    // For "clocksim: GPS clock on /dev/pts/7" and its line end, the size is 34 and the last space
    // is at 22, so 34 - 22 - 2 = 10 characters remain: the path without the line end.
    m_device = line.substr(space + 1, line.size() - space - 2);
    return true;
  }

  ~ClockProcess() {
    // The test matters: kill with -1 would signal every process it may. Waiting reaps the child,
    // so no zombie stays and the next run begins after this clocksim has gone.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }

  const std::string& Device() const { return m_device; }

 private:
  pid_t m_pid = -1;
  std::string m_device;
};

// The defaults describe a run that never started. An exit code above 128 can mean death by a
// signal: 137 is 128 + 9, SIGKILL.
struct Outcome {
  int exitCode = -1;
  bool timedOut = false;
  double seconds = 0;
  long maxRssKiB = 0;
  std::string out, err, probe;
};

Outcome RunSync(const std::string& program, const std::string& probeLibrary, const std::string& dir,
                const std::string& device, int limitMs) {
  const std::string outPath = dir + "/stdout", errPath = dir + "/stderr", probePath = dir + "/probe";
  // The output files are truncated when opened below, but the probe log is not, and an old one
  // would let this run be judged by its predecessor's snapshots.
  fs::remove(probePath);
  std::vector<std::string> args{program, "--profile", dir + "/horalink.INI", device};
  // This is the child's whole environment; nothing from the caller's, such as HORALINK_DRY_RUN,
  // reaches it.
  std::vector<std::string> env{"LD_PRELOAD=" + probeLibrary, "HORALINK_SOAK_LOG=" + probePath,
                               "PATH=/usr/bin:/bin", "LANG=C"};
  std::vector<char*> argv = Argv(args), envp = Argv(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Files the program creates under relative names land in the scratch directory. The program's
  // own path must be absolute to survive this change, which main sees to.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The child starts with descriptors 0 to 2 alone, so the probe's counts do not depend on what
  // the soak has open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  Outcome outcome;
  pid_t pid = -1;
  const auto start = Clock::now();
  const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Without a probe log, Judge reports this as a missed snapshot.
  if (err != 0) return outcome;

  // A pidfd becomes readable when the process ends, which allows waiting with a time limit and
  // leaves the child unreaped for wait4.
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidFd, POLLIN, 0};
  // Without a pidfd there is no way here to keep the limit, so the run is killed and counted as
  // timed out. Either way the child has ended or been killed before wait4 blocks on it.
  if (pidFd < 0 || poll(&p, 1, limitMs) == 0) {
    outcome.timedOut = true;
    kill(pid, SIGKILL);
  }
  if (pidFd >= 0) close(pidFd);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child; on Linux its ru_maxrss is in KiB.
  wait4(pid, &status, 0, &usage);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.maxRssKiB = usage.ru_maxrss;
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  outcome.probe = ReadFile(probePath);
  return outcome;
}

// What the probe saw: descriptors at start and end, and the clock settings.
struct ProbeLog {
  // -1 means the snapshot was never logged, which Judge tells apart from a real count.
  int startFds = -1, flushedFds = -1, endFds = -1;
  long startRss = -1, flushedRss = -1, endRss = -1;
  std::vector<std::pair<int, long long>> sets;  // clock, seconds (nanoseconds checked to be 0)
  bool wholeSeconds = true;
};

// The log is a series of words, each followed by its numbers: "start 4 3000" means 4 descriptors
// and a resident size of 3000. Snapshots that are absent keep their -1.
ProbeLog ParseProbe(const std::string& text) {
  ProbeLog log;
  std::istringstream lines(text);
  std::string kind;
  while (lines >> kind) {
    if (kind == "start") {
      lines >> log.startFds >> log.startRss;
    } else if (kind == "flushed") {
      lines >> log.flushedFds >> log.flushedRss;
    } else if (kind == "end") {
      lines >> log.endFds >> log.endRss;
    } else if (kind == "set") {
      int clock = -1;
      long long seconds = 0;
      // If the log breaks off before this number, the -1 stays and the setting does not count as a
      // whole second.
      long nanoseconds = -1;
      lines >> clock >> seconds >> nanoseconds;
      log.sets.emplace_back(clock, seconds);
      log.wholeSeconds = log.wholeSeconds && nanoseconds == 0;
    }
  }
  return log;
}

// Why the run's outcome is not what its fault calls for; empty when it is.
std::string Judge(Fault fault, const Outcome& o, const ProbeLog& probe, std::time_t before, std::time_t after) {
  // This comes first because a killed program also lacks its later snapshots, and the time limit
  // is the more useful reason.
  if (o.timedOut) return "did not end within the limit";
  if (probe.startFds < 0 || probe.flushedFds < 0 || probe.endFds < 0) return "the probe missed a snapshot";
  if (probe.flushedFds != probe.startFds || probe.endFds != probe.startFds) {
    return "descriptors " + std::to_string(probe.startFds) + " at start, " + std::to_string(probe.flushedFds) +
           " after the run, " + std::to_string(probe.endFds) + " at the end";
  }
  // A flood must not keep the program from setting the clock, so it is held to the same outcome as
  // no fault.
  const bool shouldSet = fault == Fault::None || fault == Fault::Flood;
  if (shouldSet) {
    if (o.exitCode != 0) return "exit " + std::to_string(o.exitCode);
    if (probe.sets.size() != 1) return std::to_string(probe.sets.size()) + " clock settings";
    const auto [clock, seconds] = probe.sets.front();
    if (clock != CLOCK_REALTIME || !probe.wholeSeconds) return "set the wrong clock or a broken second";
    // The clock's own time plus one second, read within the run.
    if (seconds < before - 1 || seconds > after + 3) return "set a time away from the clock's";
    char expected[64];
    const std::time_t set = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The status must name the very second that was set: 3661 calls for "Last UTC Time Set
    // 01:01:01".
    gmtime_r(&set, &tm);
    std::strftime(expected, sizeof expected, "Last UTC Time Set %H:%M:%S\n", &tm);
    if (o.out != expected) return "status '" + o.out + "' for a clock set at " + expected;
    if (!o.err.empty()) return "standard error: " + o.err;
    return {};
  }
  if (!probe.sets.empty()) return "the clock was set";
  if (o.exitCode != 1) return "exit " + std::to_string(o.exitCode);
  switch (fault) {
    case Fault::NoEcho:
    case Fault::WrongEcho:
    case Fault::LateEcho:
      if (o.out != kWriteFailed) return "status '" + o.out + "'";
      break;
    // Here the command gets through, and it is the reply that cannot be used.
    case Fault::Silent:
    case Fault::CutReply:
    case Fault::Garbage:
      if (o.out != kParseFailed) return "status '" + o.out + "'";
      break;
    case Fault::HangUp:
      // The echo read finds the device gone, or a write does first.
      if (o.out != "ReadFile\n" && o.out != kWriteFailed) return "status '" + o.out + "'";
      // Only the prefix is compared, and silence is accepted too, since the message depends on
      // where the hang-up struck.
      if (!o.err.empty() && o.err.rfind("horalink-sync: ", 0) != 0) return "standard error: " + o.err;
      return {};
    // This fault must leave a message on standard error, so it returns before the check below that
    // wants none.
    case Fault::PortHeld:
      if (o.out != "Couldn't open comm port!\n") return "status '" + o.out + "'";
      if (o.err != "horalink-sync: CreateFile: Access is denied.\n") return "standard error: " + o.err;
      return {};
    default:
      break;
  }
  if (!o.err.empty()) return "standard error: " + o.err;
  return {};
}

// A run whose clocksim did not start is counted in runs and failed but adds no time, so seconds
// can be shorter than runs.
struct Tally {
  int runs = 0, failed = 0;
  std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  long runs = 200, limitMs = 10'000;
  long seed = static_cast<long>(std::time(nullptr) % 1'000'000);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long* value = arg == "--runs" ? &runs : arg == "--seed" ? &seed : arg == "--limit-ms" ? &limitMs : nullptr;
    char* end = nullptr;
    // The order counts: the option must be known and have a value before strtol stores through the
    // pointer. After that, numbers below 1 and trailing characters, as in "10x", are refused.
    if (value == nullptr || i + 1 >= argc || (*value = std::strtol(argv[++i], &end, 10)) < 1 || *end != '\0') {
      std::fprintf(stderr, "usage: soak [--runs N] [--seed S] [--limit-ms MS]\n");
      return 2;
    }
  }
  if (MayTouchTheRealClock()) {
    std::fprintf(stderr,
                 "soak: CAP_SYS_TIME is held; run it under setpriv --bounding-set -sys_time "
                 "--inh-caps -sys_time\n");
    return 2;
  }

  // The two programs are looked for beside the soak's own binary, whatever the current directory.
  // The link gives an absolute path, which RunSync needs.
  const std::string binDir = fs::read_symlink("/proc/self/exe").parent_path().string();
  const std::string sync = binDir + "/horalink-sync", clocksim = binDir + "/clocksim";
  char pattern[] = "/tmp/horalink-soak-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "soak: no scratch directory\n");
    return 1;
  }
  const std::string dir = pattern;
  std::ofstream(dir + "/horalink.INI") << "; every setting at its default\n";

  // Taken after the set-up and before the first child, so any difference at the end comes from the
  // runs.
  const int fdsBefore = OwnDescriptors();
  const long rssBefore = OwnResidentKiB();
  std::mt19937 random(static_cast<unsigned>(seed));
  std::map<Fault, Tally> tallies;
  long maxRss = 0, maxRssGrowth = 0;
  int failed = 0;
  const auto started = Clock::now();

  for (long run = 0; run < runs; ++run) {
    const Fault fault = kFaults[std::uniform_int_distribution<std::size_t>(0, kFaults.size() - 1)(random)];
    Tally& tally = tallies[fault];
    ++tally.runs;
    std::string why;
    // Declared inside the loop so that its destructor ends clocksim before the next run, and
    // before the closing counts are taken.
    ClockProcess clock;
    if (!clock.Start(clocksim, ClockArgs(fault, random))) {
      why = "clocksim did not start";
    } else {
      int holder = -1;
      if (fault == Fault::PortHeld) {
        // The lock belongs to this open of the device, so the program's own open conflicts with
        // it. It must be held until RunSync returns. If it cannot be taken the run still goes
        // ahead, but the reason is already set and Judge is not asked.
        holder = open(clock.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (holder < 0 || flock(holder, LOCK_EX | LOCK_NB) != 0) why = "could not hold the port";
      }
      const std::time_t before = std::time(nullptr);
      const Outcome outcome = RunSync(sync, SOAK_PROBE, dir, clock.Device(), static_cast<int>(limitMs));
      const std::time_t after = std::time(nullptr);
      if (holder >= 0) close(holder);
      const ProbeLog probe = ParseProbe(outcome.probe);
      if (why.empty()) why = Judge(fault, outcome, probe, before, after);
      tally.seconds.push_back(outcome.seconds);
      maxRss = std::max(maxRss, outcome.maxRssKiB);
      // Missing snapshots cannot raise the maximum: with both at -1 the growth is 0, and with only
      // the first logged it is negative.
      maxRssGrowth = std::max(maxRssGrowth, probe.flushedRss - probe.startRss);
    }
    if (!why.empty()) {
      ++tally.failed;
      // The count goes up for every failure, but only the first 20 are printed.
      if (++failed <= 20) std::printf("run %ld (%s): %s\n", run, Name(fault), why.c_str());
    }
    if ((run + 1) % 100 == 0) {
      std::fprintf(stderr, "soak: %ld runs, %d not as expected\n", run + 1, failed);
    }
  }

  const int fdsAfter = OwnDescriptors();
  const long rssAfter = OwnResidentKiB();
  fs::remove_all(dir);

  const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60;
  std::printf("soak: %ld runs of horalink-sync against clocksim in %.1f min, seed %ld, limit %ld ms\n", runs,
              minutes, seed, limitMs);
  std::printf("  %-10s %6s %8s %10s %10s\n", "fault", "runs", "failed", "median s", "max s");
  for (auto& [fault, tally] : tallies) {
    std::sort(tally.seconds.begin(), tally.seconds.end());
    // For an even count this is the upper of the two middle values: of four times, the third.
    const double median = tally.seconds.empty() ? 0 : tally.seconds[tally.seconds.size() / 2];
    const double slowest = tally.seconds.empty() ? 0 : tally.seconds.back();
    std::printf("  %-10s %6d %8d %10.3f %10.3f\n", Name(fault), tally.runs, tally.failed, median, slowest);
  }
  std::printf("  horalink-sync: largest resident size %ld KiB, largest growth within a run %ld KiB\n", maxRss,
              maxRssGrowth);
  std::printf("  soak itself: descriptors %d -> %d, resident %ld -> %ld KiB\n", fdsBefore, fdsAfter, rssBefore,
              rssAfter);
  // A few pages come and go with the allocator; a leak per run would be far more.
  const bool leaked = fdsAfter != fdsBefore || rssAfter - rssBefore > 4096;
  std::printf("  result: %d of %ld runs not as expected%s\n", failed, runs, leaked ? "; LEAK" : "");
  return failed == 0 && !leaked ? 0 : 1;
}
