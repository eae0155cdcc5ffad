// horalink-settime: steps or slews the system clock for the members of one
// group, the only program of Horalink that holds the right to (cap_sys_time,
// installed root:<group> 0750). The desktop program and horalink-sync run it
// when the kernel refuses them; people do not need to.
//   horalink-settime step SECONDS.NNNNNNNNN   (UTC, since 1970)
//   horalink-settime slew +MICROSECONDS|-MICROSECONDS
// Exit status: 0 done, 2 not a request, 3 refused (no privilege), 4 other error.

#include <cstdio>
#include <span>
#include <string>

#include "settime/clean_start.h"
#include "settime/request.h"
#include "settime/serve.h"

int main(int argc, char* argv[]) {
  if (!settime::CleanStart()) return settime::kSystemError;
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                          static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const auto request = settime::ParseRequest(args);
  if (!request) {
    std::fputs("Usage: horalink-settime step SECONDS.NNNNNNNNN | slew +MICROSECONDS|-MICROSECONDS\n"
               "(a UTC time from 2000 to 2099; a slew of at most 500000 microseconds)\n",
               stderr);
    return settime::kBadRequest;
  }
  std::string error;
  const settime::ExitStatus status = settime::Serve(*request, settime::RealSystem(), error);
  if (status != settime::kSet) std::fprintf(stderr, "horalink-settime: %s\n", error.c_str());
  return status;
}
