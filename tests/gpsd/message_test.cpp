/*
 * Feeds single lines to gpsd::ParseMessage and checks both of its answers: the return value, which
 * says whether the line is a JSON object at all, and the kind it sets in the Message. A line can
 * thus fail in two ways, as no object (false) or as a known class with unusable fields (true, but
 * Malformed), while objects of no interest are Other. The tests go from good lines through a table
 * of bad ones to nesting deep enough to strain a recursive parser.
 */
#include "gpsd/message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// One Message is used for all the lines on purpose: each parse has to clear what the last one
// left. The single DEVICE after a list of two must give one entry, and the TPV without a time must
// turn hasTime off again.
TEST(GpsdMessage, ReadsWhatAClockNeeds) {
  gpsd::Message m;
  ASSERT_TRUE(gpsd::ParseMessage(R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})", m));
  EXPECT_EQ(m.kind, gpsd::Class::Version);
  EXPECT_EQ(m.release, "3.22");

  ASSERT_TRUE(gpsd::ParseMessage(
      R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/ttyACM0","driver":"u-blox","activated":"2026-12-18T09:00:00.000Z"},{"class":"DEVICE","path":"/dev/pps0","driver":"PPS"}]})",
      m));
  EXPECT_EQ(m.kind, gpsd::Class::Devices);
  ASSERT_EQ(m.devices.size(), 2u);
  EXPECT_EQ(m.devices[0].path, "/dev/ttyACM0");
  EXPECT_EQ(m.devices[0].driver, "u-blox");
  EXPECT_TRUE(m.devices[0].active);
  EXPECT_EQ(m.devices[1].path, "/dev/pps0");

  ASSERT_TRUE(gpsd::ParseMessage(R"({"class":"DEVICE","path":"/dev/ttyACM0","activated":0})", m));
  EXPECT_EQ(m.kind, gpsd::Class::Device);
  EXPECT_EQ(m.device, "/dev/ttyACM0");
  ASSERT_EQ(m.devices.size(), 1u);
  // "activated" comes in two forms: a time for a device in use, as in the list above, and the
  // number 0 for one that is not.
  EXPECT_FALSE(m.devices[0].active);

  ASSERT_TRUE(gpsd::ParseMessage(R"({"class":"TPV","device":"/dev/ttyACM0","mode":3,"time":"2026-12-18T09:00:01.000Z"})", m));
  EXPECT_EQ(m.kind, gpsd::Class::Tpv);
  EXPECT_EQ(m.mode, 3);
  EXPECT_TRUE(m.hasTime);
  ASSERT_TRUE(gpsd::ParseMessage(R"({"class":"TPV","device":"/dev/ttyACM0","mode":1})", m));
  EXPECT_EQ(m.mode, 1);
  EXPECT_FALSE(m.hasTime);

  // Past 2038, at 32 bits too.
  ASSERT_TRUE(gpsd::ParseMessage(
      R"({"class":"TOFF","device":"/dev/ttyACM0","real_sec":4102444800,"real_nsec":0,"clock_sec":4102444800,"clock_nsec":123456789,"precision":-1})",
      m));
  EXPECT_EQ(m.kind, gpsd::Class::Toff);
  // 4102444800 is more than a signed 32-bit integer holds (2147483647), so the seconds must be
  // read as 64 bits. In nanoseconds they come to about 4.1e18, still below the 64-bit limit of
  // about 9.2e18.
  EXPECT_EQ(m.realNs, std::int64_t{4102444800} * kNsPerSecond);
  EXPECT_EQ(m.clockNs, std::int64_t{4102444800} * kNsPerSecond + 123456789);

  ASSERT_TRUE(gpsd::ParseMessage(
      R"({"class":"PPS","device":"/dev/pps0","real_sec":1797584400,"real_nsec":0,"clock_sec":1797584399,"clock_nsec":999998000,"precision":-20,"shm":"NTP2","qErr":0})",
      m));
  EXPECT_EQ(m.kind, gpsd::Class::Pps);
  EXPECT_EQ(m.device, "/dev/pps0");
  // The two times lie on either side of a whole second: 1797584400 s less 1797584399.999998 s is
  // 2000 ns. Comparing the nanosecond fields alone would give the wrong size and sign.
  EXPECT_EQ(m.realNs - m.clockNs, 2000);

  ASSERT_TRUE(gpsd::ParseMessage(R"({"class":"ERROR","message":"Unrecognized request '?FOO'"})", m));
  EXPECT_EQ(m.kind, gpsd::Class::Error);
  EXPECT_EQ(m.text, "Unrecognized request '?FOO'");

  ASSERT_TRUE(gpsd::ParseMessage(R"({"class":"SKY","device":"/dev/ttyACM0","satellites":[]})", m));
  EXPECT_EQ(m.kind, gpsd::Class::Other);
  ASSERT_TRUE(gpsd::ParseMessage(R"({"no class":1})", m));
  EXPECT_EQ(m.kind, gpsd::Class::Other);
}

// kind is compared only where json is true; in the other rows it merely fills the field.
struct BadCase {
  const char* line;
  bool json;  // a JSON object at all
  gpsd::Class kind;
};

class BadMessages : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadMessages, AreToldApartNeverTrusted) {
  gpsd::Message m;
  ASSERT_EQ(gpsd::ParseMessage(GetParam().line, m), GetParam().json) << GetParam().line;
  if (GetParam().json) {
    EXPECT_EQ(m.kind, GetParam().kind) << GetParam().line;
  }
}

// The PPS rows probe the numbers: 1000000000 ns is one more than a second's fraction can be,
// 1797584400.5 is not whole, and the two 64-bit extremes are valid integers that would overflow
// once multiplied into nanoseconds. A numeric class is Other, not Malformed, since it names no
// known message whose fields could be wrong.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadMessages,
    ::testing::Values(
        BadCase{"", false, gpsd::Class::Other}, BadCase{"$GPRMC,120000,A*00", false, gpsd::Class::Other},
        BadCase{"[1,2,3]", false, gpsd::Class::Other}, BadCase{R"({"class":"TOFF")", false, gpsd::Class::Other},
        BadCase{"\"TOFF\"", false, gpsd::Class::Other},
        BadCase{R"({"class":"TOFF","real_sec":"1797584400","real_nsec":0,"clock_sec":1,"clock_nsec":0})", true,
                gpsd::Class::Malformed},
        BadCase{R"({"class":"TOFF","real_sec":1797584400,"real_nsec":0,"clock_sec":1797584400})", true,
                gpsd::Class::Malformed},
        BadCase{R"({"class":"PPS","real_sec":1797584400,"real_nsec":1000000000,"clock_sec":1,"clock_nsec":0})", true,
                gpsd::Class::Malformed},
        BadCase{R"({"class":"PPS","real_sec":1797584400.5,"real_nsec":0,"clock_sec":1,"clock_nsec":0})", true,
                gpsd::Class::Malformed},
        BadCase{R"({"class":"PPS","real_sec":9223372036854775807,"real_nsec":0,"clock_sec":1,"clock_nsec":0})", true,
                gpsd::Class::Malformed},
        BadCase{R"({"class":"PPS","real_sec":-9223372036854775808,"real_nsec":0,"clock_sec":1,"clock_nsec":0})", true,
                gpsd::Class::Malformed},
        BadCase{R"({"class":"TPV","mode":"3"})", true, gpsd::Class::Malformed},
        BadCase{R"({"class":"DEVICES","devices":{}})", true, gpsd::Class::Malformed},
        BadCase{R"({"class":"DEVICE","activated":0})", true, gpsd::Class::Malformed},
        BadCase{R"({"class":7})", true, gpsd::Class::Other}));

// Half the longest line in opening brackets, then the same number of closing ones, so the length
// stays within kMaxLineLength and only the depth is unusual. A parser that recursed without a
// limit could run out of stack here, so returning at all is part of what is tested.
TEST(GpsdMessage, DeepNestingIsNoCrash) {
  std::string line(gpsd::kMaxLineLength / 2, '[');
  gpsd::Message m;
  EXPECT_FALSE(gpsd::ParseMessage(line, m));
  line += std::string(gpsd::kMaxLineLength / 2, ']');
  EXPECT_FALSE(gpsd::ParseMessage(line, m));  // an array, not an object
}

}  // namespace
