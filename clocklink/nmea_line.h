// What the port scan needs of an NMEA 0183 sentence: whether a line is one,
// and its talker and sentence names. A line is "$" + talker (2 letters) +
// sentence (3 letters or digits) + fields + "*hh", hh the hexadecimal XOR of
// every byte between "$" and "*" (nmea/sentence.h checks it). Unlike the
// receiver's parser it takes any sentence, so that a scan can name what it saw.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct NmeaLineId {
  std::string talker;    // "GP", "GN", ...
  std::string sentence;  // "RMC", "GGA", ...
};

// `line` without its line end ("\r\n"); nothing when it is no sentence or its
// checksum does not match.
std::optional<NmeaLineId> RecogniseNmeaLine(std::string_view line);
