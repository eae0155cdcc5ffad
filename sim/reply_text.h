// What the clock sends after "b0" and "TU", as text.
#pragma once

#include <time.h>

#include <chrono>
#include <string>
#include <string_view>

#include "sim/sim_clock.h"

namespace sim {

// Sent in place of the time line when ClockConfig::garbage is set: no digit
// anywhere, a colon, a byte above 0x7f and a line end, so a reader that is
// not strict about what it parses shows it.
inline constexpr std::string_view kGarbageReply{"\x07??:zz\xff\r\n"};

// "N:HH:MM:SS\r\n": the UTC time of day of `now` plus `offset`, cut to whole
// seconds (towards the past, also before 1970 or for a negative offset).
std::string TimeLine(int firstNumber, const timespec& now, std::chrono::milliseconds offset);

// The reply as `config` shapes it: nothing when noReply; else the garbage text,
// else the fixed text, else the time line; then cut to cutReplyAt bytes.
// The flood is not part of it.
std::string ReplyText(const ClockConfig& config, const timespec& now);

}  // namespace sim
