// The scan's recogniser of NMEA sentences: a line counts only whole, with its
// checksum right, and by the same rule as a run's listening.
#include "clocklink/nmea_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "nmea/receiver.h"

#include "clocklink/fixtures.h"

namespace {

// "$" + body + "*hh" with the checksum the standard defines.
std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

struct LineCase {
  const char* label;
  std::string line;
  const char* talker;  // null: no sentence
  const char* sentence;
};

class NmeaLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(NmeaLineTest, GivesTalkerAndSentenceOfAWholeLineWithItsChecksum) {
  const auto id = RecogniseNmeaLine(GetParam().line);
  if (GetParam().talker == nullptr) {
    EXPECT_FALSE(id.has_value()) << GetParam().line;
  } else {
    ASSERT_TRUE(id.has_value()) << GetParam().line;
    EXPECT_EQ(id->talker, GetParam().talker);
    EXPECT_EQ(id->sentence, GetParam().sentence);
  }
}

const std::string kRmc = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

INSTANTIATE_TEST_SUITE_P(
    Lines, NmeaLineTest,
    ::testing::Values(
        // The textbook sentence with the checksum it is always printed with.
        LineCase{"Textbook", "$" + kRmc + "*6A", "GP", "RMC"},
        LineCase{"LowerCaseChecksum", "$" + kRmc + "*6a", "GP", "RMC"},
        LineCase{"EmptyFields", Sentence("GNGGA,,,,,,0,00,99.99,,,,,,"), "GN", "GGA"},
        LineCase{"NoFields", Sentence("GLGSV"), "GL", "GSV"},
        LineCase{"DigitInName", Sentence("GPZD4,1"), "GP", "ZD4"},
        LineCase{"WrongChecksum", "$" + kRmc + "*6B", nullptr, nullptr},
        LineCase{"NoChecksum", "$" + kRmc, nullptr, nullptr},
        LineCase{"ChecksumNotHex", "$" + kRmc + "*6G", nullptr, nullptr},
        LineCase{"NoDollar", Sentence(kRmc).substr(1), nullptr, nullptr},
        LineCase{"CutInside", "$GPRMC,1235*" + Sentence(kRmc).substr(Sentence(kRmc).size() - 2), nullptr, nullptr},
        LineCase{"ShortName", Sentence("GPRM,1"), nullptr, nullptr},
        LineCase{"LowerCaseTalker", Sentence("gpRMC,1"), nullptr, nullptr},
        LineCase{"ControlByte", Sentence("GPRMC,1\x01"), nullptr, nullptr},
        LineCase{"SecondDollar", Sentence("GPRMC,$GPGGA"), nullptr, nullptr},
        LineCase{"TheClocksTimeLine", "5:12:34:56", nullptr, nullptr},
        LineCase{"Empty", "", nullptr, nullptr},
        // Where the scan and a run's listening once went by different rules.
        LineCase{"Proprietary", Sentence("PUBX,00,101112.00,5230.1,N"), "P", "UBX"},
        LineCase{"LongerThanASentenceCanBe", Sentence(kRmc + ",A,V,1234567890"), nullptr, nullptr},
        LineCase{"NoAddress", Sentence(",1,2"), nullptr, nullptr}),
    fixtures::ByLabel());

// A port sending only this line, then nothing.
nmea::PortReader OneLine(std::string line) {
  return [line = std::move(line), sent = false](char* buffer, std::size_t& count, std::uint32_t) mutable {
    const std::size_t n = sent ? 0 : std::min(count, line.size());
    std::memcpy(buffer, line.data(), n);
    count = n;
    sent = true;
    return true;
  };
}

// What a scan calls a sentence, a run's listening hears as one, and nothing else.
TEST_P(NmeaLineTest, ARunsListeningAgreesWithTheScan) {
  const bool scanned = RecogniseNmeaLine(GetParam().line).has_value();
  const nmea::Heard heard = nmea::ListenForSentence(OneLine(GetParam().line + "\r\n"), 5);
  EXPECT_EQ(heard == nmea::Heard::Sentence, scanned) << GetParam().line;
}

}  // namespace
