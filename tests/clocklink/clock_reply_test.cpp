// The time line's numbers, read as "%d:%d:%d:%d\r\n" reads them, with where the
// last one ended and no number wrapped round.
#include "clocklink/clock_reply.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"

namespace {

struct ScanCase {
  std::string text;
  int converted;
  std::vector<long long> numbers;  // the converted ones
  bool endsAtLastByte;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << case_names::FromText(c.text); }

class ScanReplyTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanReplyTest, ReadsTheNumbersAndWhereTheLastEnded) {
  const ScanCase& c = GetParam();
  const ReplyNumbers scanned = ScanReply(c.text);
  EXPECT_EQ(scanned.converted, c.converted);
  EXPECT_EQ(std::vector<long long>(scanned.numbers, scanned.numbers + scanned.converted), c.numbers);
  EXPECT_EQ(scanned.endsAtLastByte, c.endsAtLastByte);
}

constexpr long long kAboveInt = static_cast<long long>(INT_MAX) + 1;
constexpr long long kBelowInt = static_cast<long long>(INT_MIN) - 1;

INSTANTIATE_TEST_SUITE_P(
    Lines, ScanReplyTest,
    ::testing::Values(
        ScanCase{"5:12:34:56\r\n", 4, {5, 12, 34, 56}, false},
        ScanCase{"5:12:34:56", 4, {5, 12, 34, 56}, true},
        ScanCase{"5:12:34:5", 4, {5, 12, 34, 5}, true},
        ScanCase{"5:12:34:56x", 4, {5, 12, 34, 56}, false},
        // White space and a sign before each number; a colon only right after one.
        ScanCase{" \t+5:\v-12:\f34:\r\n56 ", 4, {5, -12, 34, 56}, false},
        ScanCase{"5 :12:34:56\r\n", 1, {5}, false},
        ScanCase{"5:12:-:56\r\n", 2, {5, 12}, false},
        ScanCase{"5:12:34:", 3, {5, 12, 34}, false},
        ScanCase{"", 0, {}, false},
        // A zero byte ends the text, though it came after the seconds.
        ScanCase{std::string("5:12:34:56\0", 11), 4, {5, 12, 34, 56}, false},
        ScanCase{std::string("5:12\0:34:56\r\n", 13), 2, {5, 12}, false},
        // The ends of an int, and numbers beyond them held just outside.
        ScanCase{"-2147483648:2147483647:0:0\r\n", 4, {INT_MIN, INT_MAX, 0, 0}, false},
        ScanCase{"1:4294967308:-2147483649:99999999999999999999999\r\n", 4,
                 {1, kAboveInt, kBelowInt, kAboveInt}, false}));

}  // namespace
