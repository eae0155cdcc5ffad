// What the port scan needs of an NMEA 0183 sentence: whether a line is one,
// and its talker and sentence names. The rule is the receiver's own
// (nmea::RecogniseSentence), so that a scan and a run never disagree about
// what a port sends; unlike the receiver's parser it names any sentence, so
// that a scan can say what it saw.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct NmeaLineId {
  std::string talker;    // "GP", "GN", ...; "P" for a maker's own sentence
  std::string sentence;  // "RMC", "GGA", ...
};

// `line` without its line end ("\r\n"); nothing when it is no sentence or its
// checksum does not match.
std::optional<NmeaLineId> RecogniseNmeaLine(std::string_view line);
