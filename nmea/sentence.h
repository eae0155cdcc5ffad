// NMEA 0183 sentences: the checksum, and the few sentences that carry the time
// of day and the date (RMC, ZDA, GGA, GNS) from any satellite system's talker.
//
// A sentence is "$" talker type "," fields "*" two hex digits, at most 82
// characters with its CR LF. Anything that is not exactly that (too long, a
// wrong or missing checksum, a field out of range) is no sentence at all:
// nothing in it is trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nmea {

// The longest sentence, "$" to the checksum's last digit, CR LF left out.
inline constexpr std::size_t kMaxSentenceLength = 80;

inline constexpr std::int64_t kMsPerDay = 86'400'000;

enum class SentenceType { RMC, ZDA, GGA, GNS, Other };

struct CivilDate {
  int year = 0;   // four digits
  int month = 0;  // 1-12
  int day = 0;    // 1-31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct Sentence {
  SentenceType type = SentenceType::Other;
  std::string talker;  // "GP", "GN", ...
  // True when the sentence says the receiver has a fix from satellites: RMC
  // status A (and mode A, D, P, R or F where given), GGA quality other than 0,
  // 6, 7 and 8, a GNS mode with such a letter and no M or S. Estimated, manual
  // and simulated positions are no fix. ZDA carries no such word: false.
  bool fix = false;
  // Milliseconds into the UTC day; a leap second's 23:59:60 gives 86'400'000
  // and more. Empty where the time field is empty (a receiver without time).
  std::optional<std::int64_t> msOfDay;
  std::optional<CivilDate> date;  // RMC and ZDA only
  bool twoDigitYear = false;      // RMC: the century was chosen here (1980-2079)
};

// The sentence a received line holds, the LF that ended it already cut: the
// CRs before that LF dropped (some receivers end their lines CR CR LF), and a
// "$" doubled at its start (as some receivers send it) taken once. Nothing
// else is mended: whether it is a sentence is still for its checksum to say.
std::string_view SentenceOfLine(std::string_view line);
// How much longer than the sentence it holds a received line may be.
inline constexpr std::size_t kLineSlack = 3;

// Whether `line` ("$...*hh", no CR LF) ends in the checksum of its body.
bool ChecksumValid(std::string_view line);

struct SentenceName {
  std::string talker;    // "GP", "GN", ...; "P" for a maker's own sentence
  std::string sentence;  // "RMC", "GGA", ...; "UBX", "GRMZ", ... after "P"
};

// Whether `line` (its CR LF taken off) is a sentence at all, and its name:
// at most 80 characters, "$", an address (two capital letters and three
// capitals or digits, or "P" and a maker's own name of 3 to 9), its fields,
// then "*hh" matching. The one rule by which every reader of a port (a run's
// listening, a burst, the scan) tells a sentence from anything else.
std::optional<SentenceName> RecogniseSentence(std::string_view line);

// The sentence `line` holds, or nothing for a malformed or unknown line. Other
// well-formed sentences (GSV, GSA, ...) give type Other.
std::optional<Sentence> ParseSentence(std::string_view line);

// Adds "*hh" to "$..." : for the simulated receiver and the tests.
std::string WithChecksum(std::string_view body);

}  // namespace nmea
