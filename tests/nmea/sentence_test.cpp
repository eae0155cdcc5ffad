// Sentences as receivers send them, and as a port delivers them cut or spoilt.
#include "nmea/sentence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_names.h"

namespace {

using nmea::CivilDate;
using nmea::ParseSentence;
using nmea::SentenceType;
using nmea::WithChecksum;

// Milliseconds since midnight: 12:35:19 gives 45,319,000. It checks no ranges, so the leap second
// 23:59:60 gives 86,400,000, one past the last millisecond of an ordinary day.
constexpr std::int64_t Ms(int h, int m, int s, int ms = 0) {
  return ((std::int64_t{h} * 60 + m) * 60 + s) * 1000 + ms;
}

// One line and all that ParseSentence should read from it. The fields after parses have defaults
// and are compared only if the line is expected to parse.
struct Case {
  const char* name;
  // The whole line with its checksum, either written out or added by Line.
  std::string line;
  bool parses;
  // Other also stands for a well-formed sentence that brings no time, which parses all the same.
  SentenceType type = SentenceType::Other;
  bool fix = false;
  // Empty means that the sentence must parse without a time, as an RMC does whose time field is
  // still blank.
  std::optional<std::int64_t> msOfDay;
  // Empty for GGA and GNS, which carry no date, and for a ZDA or RMC whose date fields are blank.
  std::optional<CivilDate> date;
};

// Takes a C string, so callers that hold a std::string pass c_str().
std::string Line(const char* body) { return WithChecksum(body); }

// Rows about the checksum or a cut line write the checksum out; rows about a bad field use Line,
// so that the refusal must come from the field and not from the checksum. A blank field and a
// wrong one are different things: a blank date parses without a date, while month 13 refuses the
// whole sentence. Two-digit years 94 and 99 fall in the 1900s, 26 to 28 in the 2000s. ZDA rows
// expect no fix even when valid, since ZDA has no field that states one.
const Case kCases[] = {
    // The textbook examples with the checksums they are always printed with.
    {"Textbook RMC", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", true,
     SentenceType::RMC, true, Ms(12, 35, 19), CivilDate{1994, 3, 23}},
    {"Textbook GGA", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", true,
     SentenceType::GGA, true, Ms(12, 35, 19), std::nullopt},
    {"Checksum in lower case", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a", true,
     SentenceType::RMC, true, Ms(12, 35, 19), CivilDate{1994, 3, 23}},
    // Each talker; a multi-GNSS receiver's RMC with its mode and navigational status.
    {"GN RMC with mode and status", Line("$GNRMC,101112.00,A,5230.12345,N,01322.54321,E,0.011,,161226,,,A,V"),
     true, SentenceType::RMC, true, Ms(10, 11, 12), CivilDate{2026, 12, 16}},
    {"GL RMC", Line("$GLRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,D"), true, SentenceType::RMC, true,
     Ms(10, 11, 12), CivilDate{2026, 12, 16}},
    {"GA GGA", Line("$GAGGA,101112.00,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"), true,
     SentenceType::GGA, true, Ms(10, 11, 12), std::nullopt},
    {"GB ZDA", Line("$GBZDA,101112.00,16,12,2026,00,00"), true, SentenceType::ZDA, false, Ms(10, 11, 12),
     CivilDate{2026, 12, 16}},
    {"BD RMC", Line("$BDRMC,101112.000,A,5230.1,N,01322.5,E,0.0,0.0,161226,,,A"), true, SentenceType::RMC, true,
     Ms(10, 11, 12), CivilDate{2026, 12, 16}},
    // Dead reckoning is an estimate, not a fix.
    {"GQ GGA dead reckoning", Line("$GQGGA,101112.00,5230.1,N,01322.5,E,6,00,,,M,,M,,"), true,
     SentenceType::GGA, false, Ms(10, 11, 12), std::nullopt},
    {"GN GNS one system fixed", Line("$GNGNS,101112.00,5230.1,N,01322.5,E,ANN,09,0.9,40.0,45.0,,,V"), true,
     SentenceType::GNS, true, Ms(10, 11, 12), std::nullopt},
    {"GN GNS no system fixed", Line("$GNGNS,101112.00,,,,,NNN,00,,,,,,V"), true, SentenceType::GNS, false,
     Ms(10, 11, 12), std::nullopt},
    // What a receiver without a fix sends.
    {"RMC void", Line("$GPRMC,101112.00,V,,,,,,,161226,,,N"), true, SentenceType::RMC, false, Ms(10, 11, 12),
     CivilDate{2026, 12, 16}},
    {"RMC active but mode N", Line("$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,N,V"), true,
     SentenceType::RMC, false, Ms(10, 11, 12), CivilDate{2026, 12, 16}},
    {"RMC with nothing yet", Line("$GPRMC,,V,,,,,,,,,,N"), true, SentenceType::RMC, false, std::nullopt,
     std::nullopt},
    {"GGA quality 0", Line("$GPGGA,101112.00,,,,,0,00,99.99,,,,,,"), true, SentenceType::GGA, false,
     Ms(10, 11, 12), std::nullopt},
    {"GGA quality empty", Line("$GPGGA,101112.00,,,,,,00,,,,,,,"), true, SentenceType::GGA, false,
     Ms(10, 11, 12), std::nullopt},
    {"ZDA without a date yet", Line("$GPZDA,101112.00,,,,,"), true, SentenceType::ZDA, false, Ms(10, 11, 12),
     std::nullopt},
    // The fraction of the second, however many digits.
    {"Fraction of one digit", Line("$GPGGA,101112.5,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"), true,
     SentenceType::GGA, true, Ms(10, 11, 12, 500), std::nullopt},
    {"Fraction past the millisecond", Line("$GPGGA,101112.123456,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"),
     true, SentenceType::GGA, true, Ms(10, 11, 12, 123), std::nullopt},
    // The leap second, and the day's edges.
    {"Leap second", Line("$GPZDA,235960.00,31,12,2016,00,00"), true, SentenceType::ZDA, false,
     Ms(23, 59, 60), CivilDate{2016, 12, 31}},
    {"Midnight", Line("$GPRMC,000000.00,A,5230.1,N,01322.5,E,0.0,,170127,,,A"), true, SentenceType::RMC, true,
     Ms(0, 0, 0), CivilDate{2027, 1, 17}},
    {"29 February of a leap year", Line("$GPRMC,120000,A,5230.1,N,01322.5,E,0.0,,290228,,"), true,
     SentenceType::RMC, true, Ms(12, 0, 0), CivilDate{2028, 2, 29}},
    {"Two-digit year of the 1990s", Line("$GPRMC,120000,A,5230.1,N,01322.5,E,0.0,,220899,,"), true,
     SentenceType::RMC, true, Ms(12, 0, 0), CivilDate{1999, 8, 22}},
    // Well-formed, but not one that carries the time.
    {"GSV", Line("$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"), true, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Proprietary", Line("$PUBX,04,101112.00,161226,36672.00,2045,18,-1234,56.7,21"), true, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Unknown talker", Line("$XXRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,A"), true, SentenceType::Other, false, std::nullopt, std::nullopt},
    // Never trusted.
    {"Checksum wrong", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B", false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Checksum missing", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Checksum not hex", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6G", false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Cut at its start by the port's open", "PRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
     false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Cut in its middle", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394*6A", false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Two run together", "$GPRMC,123519,A,480$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
     false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Longer than a sentence can be",
     Line("$GPRMC,101112.00,A,5230.12345678901234567890,N,01322.5,E,0.0,0.0,161226,,,A,V,123456"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Too few fields", Line("$GPRMC,101112.00,A,5230.1,N,01322.5,E"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Status neither A nor V", Line("$GPRMC,101112.00,X,5230.1,N,01322.5,E,0.0,,161226,,,A"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Hour 24", Line("$GPGGA,240000.00,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Second 60 not at the day's end", Line("$GPGGA,125960.00,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"),
     false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Time too short", Line("$GPGGA,10111,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Time with a sign", Line("$GPGGA,-10111,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Fraction empty", Line("$GPGGA,101112.,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"29 February of another year", Line("$GPRMC,120000,A,5230.1,N,01322.5,E,0.0,,290227,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Month 13", Line("$GPRMC,120000,A,5230.1,N,01322.5,E,0.0,,011327,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Date of five digits", Line("$GPRMC,120000,A,5230.1,N,01322.5,E,0.0,,16126,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"ZDA two-digit year", Line("$GPZDA,101112.00,16,12,26,00,00"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"ZDA day 0", Line("$GPZDA,101112.00,00,12,2026,00,00"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Control character inside", Line("$GPZDA,101112.00,16,12\t,2026,00,00"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
    {"Quality not a number", Line("$GPGGA,101112.00,5230.1,N,01322.5,E,x,07,1.1,40.0,M,45.0,M,,"), false, SentenceType::Other, false, std::nullopt, std::nullopt},
};

class SentenceTable : public testing::TestWithParam<Case> {};

// Runs each row of kCases through the parser, refusals first and then field by field.
TEST_P(SentenceTable, ParsesOrRefuses) {
  const Case& c = GetParam();
  const std::optional<nmea::Sentence> s = ParseSentence(c.line);
  // ASSERT, because the checks below read the sentence and a wrong outcome here leaves nothing to
  // read.
  ASSERT_EQ(s.has_value(), c.parses) << c.line;
  // A row that is refused as expected ends here.
  if (!s) return;
  EXPECT_EQ(s->type, c.type);
  EXPECT_EQ(s->fix, c.fix);
  // Compares the optionals whole, so two empty ones are equal and a time where none belongs fails.
  EXPECT_EQ(s->msOfDay, c.msOfDay);
  // Presence is checked by itself, because the comparison below is skipped when either side has no
  // date and would let a missing one pass.
  EXPECT_EQ(s->date.has_value(), c.date.has_value());
  // EXPECT does not stop the test, so both optionals are looked at again before they are
  // dereferenced.
  if (s->date && c.date) {
    EXPECT_EQ(s->date->year, c.date->year);
    EXPECT_EQ(s->date->month, c.date->month);
    EXPECT_EQ(s->date->day, c.date->day);
  }
  // Characters 1 and 2, behind the "$", are the talker: "GP" in "$GPRMC". Rows of type Other are
  // left out, as a proprietary "$PUBX" has the one-letter talker "P".
  if (c.type != SentenceType::Other) {
    EXPECT_EQ(s->talker, c.line.substr(1, 2));
  }
}

INSTANTIATE_TEST_SUITE_P(RealWorldShaped, SentenceTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           // Uses the row's own text, so a failing row can be found in kCases by
                           // its name.
                           return case_names::FromText(param.param.name);
                         });

// Only a position from satellites is a fix: estimated, manual and simulated
// ones are not, however the sentence's status reads.
struct FixCase {
  const char* name;
  // Without a checksum; the test adds it.
  const char* body;
  // The one expectation: each row must parse, whether it has a fix or not.
  bool fix;
};

// Nearly all rows repeat the same position, so the mode or quality decides and not a blank field.
// For RMC, status A with no mode field, or an empty one, is a fix; a mode other than A, D, P, R or
// F takes it away, even the unknown X, and status V does so whatever the mode. GGA counts
// qualities 1 to 5. GNS has one letter per system: N beside A is still a fix, but S beside A is
// not.
const FixCase kFixCases[] = {
    {"RMC mode A autonomous", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,A,V", true},
    {"RMC mode D differential", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,D,V", true},
    {"RMC mode P precise", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,P", true},
    {"RMC mode R RTK", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,R", true},
    {"RMC mode F float RTK", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,F", true},
    {"RMC without a mode field", "$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,161226,,", true},
    {"RMC mode empty", "$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,161226,,,", true},
    {"RMC mode E estimated", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,E,V", false},
    {"RMC mode M manual", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,M,V", false},
    {"RMC mode S simulator", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,S,V", false},
    {"RMC mode N none", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,N,V", false},
    {"RMC mode unknown", "$GNRMC,101112.00,A,5230.1,N,01322.5,E,0.0,,161226,,,X,V", false},
    {"RMC void whatever the mode", "$GNRMC,101112.00,V,5230.1,N,01322.5,E,0.0,,161226,,,A,V", false},
    {"GGA quality 0 none", "$GPGGA,101112.00,5230.1,N,01322.5,E,0,07,1.1,40.0,M,45.0,M,,", false},
    {"GGA quality 1 GPS", "$GPGGA,101112.00,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,", true},
    {"GGA quality 2 differential", "$GPGGA,101112.00,5230.1,N,01322.5,E,2,07,1.1,40.0,M,45.0,M,,", true},
    {"GGA quality 3 PPS", "$GPGGA,101112.00,5230.1,N,01322.5,E,3,07,1.1,40.0,M,45.0,M,,", true},
    {"GGA quality 4 RTK", "$GPGGA,101112.00,5230.1,N,01322.5,E,4,07,1.1,40.0,M,45.0,M,,", true},
    {"GGA quality 5 float RTK", "$GPGGA,101112.00,5230.1,N,01322.5,E,5,07,1.1,40.0,M,45.0,M,,", true},
    {"GGA quality 6 estimated", "$GPGGA,101112.00,5230.1,N,01322.5,E,6,07,1.1,40.0,M,45.0,M,,", false},
    {"GGA quality 7 manual", "$GPGGA,101112.00,5230.1,N,01322.5,E,7,07,1.1,40.0,M,45.0,M,,", false},
    {"GGA quality 8 simulator", "$GPGGA,101112.00,5230.1,N,01322.5,E,8,07,1.1,40.0,M,45.0,M,,", false},
    {"GNS one system autonomous", "$GNGNS,101112.00,5230.1,N,01322.5,E,AN,09,0.9,40.0,45.0,,,V", true},
    {"GNS differential and RTK", "$GNGNS,101112.00,5230.1,N,01322.5,E,DR,09,0.9,40.0,45.0,,,V", true},
    {"GNS estimated only", "$GNGNS,101112.00,5230.1,N,01322.5,E,EN,09,0.9,40.0,45.0,,,V", false},
    {"GNS manual", "$GNGNS,101112.00,5230.1,N,01322.5,E,MM,09,0.9,40.0,45.0,,,V", false},
    {"GNS simulator beside a fix", "$GNGNS,101112.00,5230.1,N,01322.5,E,AS,09,0.9,40.0,45.0,,,V", false},
    {"GNS none", "$GNGNS,101112.00,,,,,NN,00,,,,,,V", false},
};

class FixTable : public testing::TestWithParam<FixCase> {};

// Complements the parse table, which checks a few fixes among other fields, by going through the
// modes and qualities one after another.
TEST_P(FixTable, OnlyAFixFromSatellitesIsAFix) {
  const std::optional<nmea::Sentence> s = ParseSentence(Line(GetParam().body));
  // Without this a refused line could not be told from a sentence without a fix.
  ASSERT_TRUE(s.has_value()) << GetParam().body;
  EXPECT_EQ(s->fix, GetParam().fix) << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(ModesAndQualities, FixTable, testing::ValuesIn(kFixCases),
                         [](const testing::TestParamInfo<FixCase>& param) {
                           return case_names::FromText(param.param.name);
                         });

// The one rule by which every reader tells a sentence from anything else.
struct RecogniseCase {
  const char* name;
  // Complete with its checksum, so that the rows about addresses fail by their address alone.
  std::string line;
  const char* talker;  // null: no sentence
  // Null together with talker, and not compared then.
  const char* sentence;
};

// Makes a line one character over the limit with a right checksum, so that its length is the one
// reason to refuse it. The body stops at the limit less 2, and the "*" with two hex digits adds 3.
std::string LongestPlusOne() {
  std::string body = "$GPGGA,101112.00,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,";
  while (body.size() < nmea::kMaxSentenceLength - 2) body.insert(body.find(",N"), "0");
  return Line(body.c_str());
}

// An ordinary address has five characters: two capital letters for the talker, then three for the
// sentence, where a digit may stand, as in "ZD4". An address beginning with P is split after that
// one letter, so "PGRMZ" gives "P" and "GRMZ", not "PG" and "RMZ"; it may also be shorter, as
// "PUBX" is. Fields are not needed: "$GLGSV" and its checksum are enough.
const RecogniseCase kRecogniseCases[] = {
    {"RMC", Line("$GPRMC,101112,A,5230.1,N,01322.5,E,0.0,0.0,161226,,"), "GP", "RMC"},
    {"No fields", Line("$GLGSV"), "GL", "GSV"},
    {"Digit in the name", Line("$GPZD4,1"), "GP", "ZD4"},
    {"Proprietary", Line("$PUBX,04,101112.00,161226,36672.00,2045,18,-1234,56.7,21"), "P", "UBX"},
    {"Proprietary of five", Line("$PGRMZ,246,f,3"), "P", "GRMZ"},
    {"Longer than a sentence can be", LongestPlusOne(), nullptr, nullptr},
    {"Address of four not proprietary", Line("$GPRM,1"), nullptr, nullptr},
    {"Address of six", Line("$GPRMCX,1"), nullptr, nullptr},
    {"Address in lower case", Line("$gpRMC,1"), nullptr, nullptr},
    {"Address empty", Line("$,1,2"), nullptr, nullptr},
    {"Talker a digit", Line("$G1RMC,1"), nullptr, nullptr},
    {"Wrong checksum", "$GPGSV*00", nullptr, nullptr},
    {"Not a sentence", "5:12:34:56", nullptr, nullptr},
};

class RecogniseTable : public testing::TestWithParam<RecogniseCase> {};

// Ties the two entry points together: for these rows RecogniseSentence and ParseSentence must
// agree on what is a sentence.
TEST_P(RecogniseTable, TellsASentenceAndNamesIt) {
  const RecogniseCase& c = GetParam();
  const std::optional<nmea::SentenceName> name = nmea::RecogniseSentence(c.line);
  // A null talker in the row means that no name may come back. ASSERT keeps a wrongly recognised
  // line from being compared with null pointers below.
  ASSERT_EQ(name.has_value(), c.talker != nullptr) << c.line;
  if (!name) {
    // A parser more lenient than the rule would let one reader take a line that another refuses.
    EXPECT_FALSE(ParseSentence(c.line).has_value()) << "the parser takes no line the rule refuses";
    return;
  }
  EXPECT_EQ(name->talker, c.talker);
  EXPECT_EQ(name->sentence, c.sentence);
  // The other direction holds for these rows because their fields are in order or belong to
  // sentences of type Other. ParseSentence asks for more than a name: hour 24 or month 13 in
  // kCases is refused in spite of a right checksum.
  EXPECT_TRUE(ParseSentence(c.line).has_value());
}

INSTANTIATE_TEST_SUITE_P(Lines, RecogniseTable, testing::ValuesIn(kRecogniseCases),
                         [](const testing::TestParamInfo<RecogniseCase>& param) {
                           // Row names may hold spaces, which gtest does not allow in a test name.
                           return case_names::FromText(param.param.name);
                         });

// The checksum is the exclusive or of the characters between "$" and "*", so a single flipped bit
// flips the same bit of the sum and cannot cancel out.
TEST(Checksum, AnyChangedCharacterIsCaught) {
  const std::string good = Line("$GNZDA,101112.00,16,12,2026,00,00");
  // If the unspoilt line were already refused, the refusals below would prove nothing.
  ASSERT_TRUE(nmea::ChecksumValid(good));
  // Starts behind the "$" and ends with the last character before "*hh". Writing i + 3 on the left
  // avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 3 < good.size(); ++i) {
    std::string spoilt = good;
    // Flips the lowest bit, so "0" becomes "1" and "," becomes "-": each character changes to a
    // neighbour and the line keeps its length.
    spoilt[i] = static_cast<char>(spoilt[i] ^ 0x01);
    EXPECT_FALSE(nmea::ChecksumValid(spoilt)) << spoilt;
  }
}

// Checks the length limit from both sides with otherwise equal sentences, so an error of one in
// either direction shows.
TEST(Checksum, TheLongestSentenceIsTakenAndOneMoreCharacterIsNot) {
  std::string body = "$GPGGA,101112.00,5230.1,N,01322.5,E,1,07,1.1,40.0,M,45.0,M,,";
  while (body.size() < nmea::kMaxSentenceLength - 3) body.insert(body.find(",N"), "0");
  // Confirms that the padding hit the limit exactly; the body was filled to the limit less 3 to
  // leave room for "*" and two digits. Were the starting body already longer, the loop would do
  // nothing and this would fail.
  ASSERT_EQ(Line(body.c_str()).size(), nmea::kMaxSentenceLength);
  EXPECT_TRUE(ParseSentence(Line(body.c_str())).has_value());
  // One more zero in the latitude. Line works out the checksum anew, so the refusal that follows
  // is for the length and not for a stale checksum.
  body.insert(body.find(",N"), "0");
  EXPECT_FALSE(ParseSentence(Line(body.c_str())).has_value());
}

// A received line as the receivers in the field end and begin it: the CRs
// before its LF and a doubled "$" are taken off, nothing else; whether what
// is left is a sentence is its checksum's to say.
TEST(SentenceOfLine, TakesOffTheLineEndsAndADoubledDollarOnly) {
  // Has the right checksum, so rows that leave exactly this string are valid.
  const std::string sentence = Line("$GNZDA,101112.00,16,12,2026,00,00");
  // Here the checksum is worked out with both dollars in place, so the second one is part of the
  // sum and the sum no longer fits once a dollar is taken off.
  const std::string counted = nmea::WithChecksum("$$GNZDA,101112.00,16,12,2026,00,00");
  const struct {
    // As read from the port, already without its LF.
    std::string line;
    // What SentenceOfLine must leave of it, character for character.
    std::string held;
    // Whether that remainder, not the line as received, has a right checksum.
    bool valid;
  } cases[] = {
      {sentence + "\r", sentence, true},
      {sentence + "\r\r", sentence, true},
      {"$" + sentence + "\r\r", sentence, true},
      {sentence, sentence, true},
      // A checksum counting the second "$" is no checksum of the sentence.
      {counted, counted.substr(1), false},
      {"$$$GNZDA", "$$GNZDA", false},
      {sentence + "\rx", sentence + "\rx", false},
  };
  // In the rows, any number of CRs at the end goes, but one with a character after it stays. Of
  // three dollars just one is taken off, which leaves "$$GNZDA".
  for (const auto& c : cases) {
    EXPECT_EQ(nmea::SentenceOfLine(c.line), c.held) << c.line;
    // Checked apart from the text, since a line can be trimmed as it should be and still be no
    // sentence, as the row with the counted dollar shows.
    EXPECT_EQ(nmea::ChecksumValid(nmea::SentenceOfLine(c.line)), c.valid) << c.line;
  }
}

}  // namespace
