// The command line of the clocksim program.
#pragma once

#include <string>
#include <string_view>

#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"

namespace sim {

struct ClocksimOptions {
  ClockConfig config;
  // --nmea: an NMEA receiver instead of the command clock. --offset and
  // --jitter (either way, for a receiver) apply to it as well.
  bool nmea = false;
  ReceiverConfig receiver;
  std::string link;  // empty: no symbolic link
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// False with a one-line reason when the command line is not understood.
// Options take their value as the next argument or after "=".
bool ParseClocksimArgs(int argc, const char* const* argv, ClocksimOptions& options,
                       std::string* error);

// The usage text, ending in a line feed.
const char* ClocksimUsage();

// Turns the escapes \r \n \t \\ and \xNN into the bytes they stand for; false
// with a reason for any other escape or a lone backslash at the end.
bool UnescapeC(std::string_view text, std::string& bytes, std::string* error);

}  // namespace sim
