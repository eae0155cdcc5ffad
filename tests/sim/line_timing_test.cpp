// How long the clock's reply takes on the line, from the line's settings.
#include "sim/line_timing.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace std::chrono_literals;

struct Line {
  const char* name;
  speed_t speed;
  tcflag_t framing;  // CSIZE, PARENB, PARODD and CSTOPB bits
  std::size_t bytes;
  unsigned bitsPerByte;
  std::chrono::nanoseconds time;
};

void PrintTo(const Line& c, std::ostream* os) { *os << c.name; }

class LineTimes : public ::testing::TestWithParam<Line> {};

TEST_P(LineTimes, CountEveryBitOfEveryByteAtTheOutputSpeed) {
  const Line& c = GetParam();
  termios line{};
  ::cfmakeraw(&line);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  line.c_cflag |= c.framing;
  ASSERT_EQ(::cfsetospeed(&line, c.speed), 0);

  EXPECT_EQ(sim::BitsPerByte(line.c_cflag), c.bitsPerByte);
  EXPECT_EQ(sim::TransmissionTime(line, c.bytes), c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineTimes,
    ::testing::Values(
        // The time line "5:HH:MM:SS\r\n" is 12 bytes.
        Line{"time_line_9600_8N1", B9600, CS8, 12, 10, 12'500us},
        Line{"time_line_1200_8N1", B1200, CS8, 12, 10, 100ms},
        Line{"time_line_1200_7E2", B1200, CS7 | PARENB | CSTOPB, 12, 11, 110ms},
        Line{"time_line_300_8O1", B300, CS8 | PARENB | PARODD, 12, 11, 440ms},
        Line{"time_line_115200_8N1", B115200, CS8, 12, 10, 1'041'667ns},  // rounded up
        Line{"one_byte_2400_5N1", B2400, CS5, 1, 7, 2'916'667ns},
        Line{"one_byte_4000000_6N2", B4000000, CS6 | CSTOPB, 1, 9, 2'250ns},
        Line{"nothing_50_8N1", B50, CS8, 0, 10, 0ns},
        Line{"a_megabyte_50_8N1", B50, CS8, 1'000'000, 10, 200'000s},
        Line{"time_line_at_speed_0", B0, CS8, 12, 10, 0ns}),
    [](const ::testing::TestParamInfo<Line>& c) { return std::string(c.param.name); });

TEST(LineTiming, KnowsTheTermiosSpeedsOnly) {
  EXPECT_EQ(sim::BaudOfSpeed(B50), 50u);
  EXPECT_EQ(sim::BaudOfSpeed(B9600), 9600u);
  EXPECT_EQ(sim::BaudOfSpeed(B4000000), 4'000'000u);
  EXPECT_EQ(sim::BaudOfSpeed(B0), 0u);
  // Neither a B constant nor a standard rate: the clock cannot time it.
  EXPECT_EQ(sim::BaudOfSpeed(static_cast<speed_t>(12345)), 0u);
}

}  // namespace
