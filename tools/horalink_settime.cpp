// horalink-settime: steps or slews the system clock, or sets its frequency,
// for the members of one group, the only program of Horalink that holds the
// right to (cap_sys_time, installed root:<group> 0750). The desktop program and horalink-sync run it
// when the kernel refuses them; people do not need to.
//   horalink-settime step +SECONDS.NNNNNNNNN|-SECONDS.NNNNNNNNN   (from the clock's own time)
//   horalink-settime slew +MICROSECONDS|-MICROSECONDS
//   horalink-settime freq +PPM.NNN|-PPM.NNN   (the kernel's frequency; positive runs faster)
// One change at a time: each holds /run/horalink-settime.lock (settime/clock_lock.h)
// from reading the clock to recording the outcome, as a process that sets the
// clock itself does.
// Exit status: 0 done, 2 not a request (or a step out of 2000-2099), 3 refused
// (no privilege), 4 the request could not be recorded in the system log, the
// lock was held elsewhere too long, or another error. Once the change is made,
// "set" is written on standard output, before the outcome is recorded.

#include <csignal>
#include <cstdio>
#include <span>
#include <string>

#include "settime/clean_start.h"
#include "settime/request.h"
#include "settime/serve.h"
#include "settime/system_log.h"

int main(int argc, char* argv[]) {
  if (!settime::CleanStart()) return settime::kSystemError;
  // A caller gone from the other end of standard output must not end the
  // helper between its change and the record of it.
  std::signal(SIGPIPE, SIG_IGN);
  // Opened before the request is even read: the record of a change must be
  // sure to reach the log before the change is made.
  settime::SystemLog log = settime::SystemLog::Open();
  const settime::System system = settime::RealSystem(log);
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                          static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const auto request = settime::ParseRequest(args);
  if (!request) {
    settime::RecordUsageError(args, system);
    std::fputs("Usage: horalink-settime step +SECONDS.NNNNNNNNN|-SECONDS.NNNNNNNNN | "
               "slew +MICROSECONDS|-MICROSECONDS | freq +PPM.NNN|-PPM.NNN\n"
               "(a step from the clock's own time that keeps it within 2000 to 2099; a slew of "
               "at most 500000 microseconds; a frequency of at most 500.000 ppm either side)\n",
               stderr);
    return settime::kBadRequest;
  }
  std::string error;
  const settime::ExitStatus status = settime::Serve(*request, system, error);
  if (status != settime::kSet) std::fprintf(stderr, "horalink-settime: %s\n", error.c_str());
  return status;
}
