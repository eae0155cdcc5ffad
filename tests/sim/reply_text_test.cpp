// The clock's pure parts: the time line, the shaped reply, the command
// recogniser and the log text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_names.h"
#include "sim/command_recognizer.h"
#include "sim/log_text.h"
#include "sim/reply_text.h"
#include "sim/time_line_text.h"

namespace {

using namespace std::chrono_literals;

// One row of the table: a moment of the system clock (sec, nsec), the offset added to it, the
// leading number, and the exact line expected, CR LF included.
struct TimeLineCase {
  time_t sec;
  long nsec;
  std::chrono::milliseconds offset;
  int first;
  const char* line;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of
// TimeLineCase; without it a failure would show raw bytes.
void PrintTo(const TimeLineCase& c, std::ostream* os) {
  *os << "first " << c.first << " at " << c.sec << " s " << c.nsec << " ns offset "
      << c.offset.count() << " ms -> " << ::testing::PrintToString(c.line);
}

class TimeLineText : public ::testing::TestWithParam<TimeLineCase> {};

TEST_P(TimeLineText, IsTheUtcTimeOfDayPlusOffset) {
  const auto& c = GetParam();
  EXPECT_EQ(sim::TimeLine(c.first, timespec{c.sec, c.nsec}, c.offset), c.line);
}

// 45'296 s is 12 h 34 min 56 s. 1'700'000'000 s leaves 80'000 s after whole days, 22:13:20, and 25
// h more wraps to 23:13:20.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeLineText,
    ::testing::Values(TimeLineCase{0, 0, 0ms, 5, "5:00:00:00\r\n"},
                      TimeLineCase{45'296, 0, 0ms, -1, "-1:12:34:56\r\n"},
                      TimeLineCase{86'399, 999'999'999, 0ms, 5, "5:23:59:59\r\n"},
                      TimeLineCase{86'399, 500'000'000, 500ms, 5, "5:00:00:00\r\n"},
                      TimeLineCase{10, 0, -11'000ms, 5, "5:23:59:59\r\n"},
                      TimeLineCase{10, 0, -10'001ms, 5, "5:23:59:59\r\n"},
                      TimeLineCase{1'700'000'000, 0, 0ms, 123, "123:22:13:20\r\n"},
                      TimeLineCase{1'700'000'000, 0, 25h, 5, "5:23:13:20\r\n"},
                      TimeLineCase{-1, 0, 0ms, 5, "5:23:59:59\r\n"}),
    [](const ::testing::TestParamInfo<TimeLineCase>& c) {
      using case_names::Signed;
      return "At" + Signed(c.param.sec) + "s" + Signed(c.param.nsec) + "ns_Offset" +
             Signed(c.param.offset.count()) + "ms_First" + Signed(c.param.first);
    });

TEST(TimeLineText, ReadsBackOnlyWellFormedLines) {
  const auto f = simtest::ParseTimeLine(sim::TimeLine(-42, timespec{45'296, 0}, 0ms));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first, -42);
  EXPECT_EQ(f->SecondOfDay(), 45'296);
  // In turn: hour and minute out of range, a one-digit hour, no line end, no number, text after
  // the end, a sign without digits.
  for (const char* bad : {"5:24:00:00\r\n", "5:12:60:00\r\n", "5:1:02:03\r\n", "5:12:34:56",
                          ":12:34:56\r\n", "5:12:34:56\r\nx", "-:12:34:56\r\n"}) {
    EXPECT_FALSE(simtest::ParseTimeLine(bad)) << bad;
  }
}

// Settings accumulate on c until the cut is reset, so each step shows what wins over those still
// in force.
TEST(ReplyText, NoReplyWinsThenGarbageThenFixedTextThenTheCut) {
  const timespec noon{43'200, 0};
  sim::ClockConfig c;
  EXPECT_EQ(sim::ReplyText(c, noon), "5:12:00:00\r\n");
  c.cutReplyAt = 4;
  EXPECT_EQ(sim::ReplyText(c, noon), "5:12");
  c.fixedReply = "ab";
  EXPECT_EQ(sim::ReplyText(c, noon), "ab");  // a cut longer than the text leaves it whole
  // The cut still in force, 4, applies to the garbage too, while the fixed text is ignored.
  c.garbage = true;
  EXPECT_EQ(sim::ReplyText(c, noon), "\x07??:");
  c.cutReplyAt.reset();
  EXPECT_EQ(sim::ReplyText(c, noon), sim::kGarbageReply);
  // With no digit in it, the garbage cannot be read as a time line.
  EXPECT_EQ(std::string(sim::kGarbageReply).find_first_of("0123456789"), std::string::npos);
  c.noReply = true;
  EXPECT_EQ(sim::ReplyText(c, noon), "");
}

struct RecognizerCase {
  const char* input;
  int requests;
};

void PrintTo(const RecognizerCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.input) << " -> " << c.requests;
}

class Recognizer : public ::testing::TestWithParam<RecognizerCase> {};

TEST_P(Recognizer, CountsRequestsForTheTime) {
  sim::CommandRecognizer r;
  int requests = 0;
  for (const char* p = GetParam().input; *p; ++p) requests += r.Feed(static_cast<unsigned char>(*p));
  EXPECT_EQ(requests, GetParam().requests) << GetParam().input;
}

// "b0" must be adjacent and so must "TU", but other bytes may come between the pairs; a request
// uses up its "b0", so b0TUTU counts once.
INSTANTIATE_TEST_SUITE_P(
    Table, Recognizer,
    ::testing::Values(RecognizerCase{"b0TU", 1}, RecognizerCase{"bbbbb0TTTTTU", 1},
                      RecognizerCase{"b0xyzTU", 1}, RecognizerCase{"b0b0TU", 1},
                      RecognizerCase{"b0TUb0TU", 2}, RecognizerCase{"b0TUTU", 1},
                      RecognizerCase{"TU", 0}, RecognizerCase{"bx0TU", 0},
                      RecognizerCase{"b0TxU", 0}, RecognizerCase{"0bTU", 0},
                      RecognizerCase{"B0TU", 0}, RecognizerCase{"b0UT", 0}),
    [](const ::testing::TestParamInfo<RecognizerCase>& c) {
      return case_names::FromText(c.param.input);
    });

TEST(LogText, ShowsBytesInHexAndReadably) {
  EXPECT_EQ(sim::RxLogLine("b0"), "rx 62 30  b0");
  // The explicit length keeps the leading NUL, which would otherwise end the text at once.
  EXPECT_EQ(sim::RxLogLine(std::string("\0\xff", 2)), "rx 00 ff  \\x00\\xff");
  EXPECT_EQ(sim::TxLogLine("5:12:34:57\r\n"), "tx 5:12:34:57\\r\\n");
  EXPECT_EQ(sim::Escaped("a\\b\t\x7f"), "a\\\\b\\t\\x7f");
}

}  // namespace
