// The helper's grammar: one request, exactly; everything else refused.

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "case_names.h"
#include "settime/request.h"

namespace {

// Checks the parsing of the helper's arguments into a request, the formatting of offsets back into
// arguments, and the arithmetic that moves a clock reading by a step. Argument lists go through
// Parse, and the parameterized suites check either that no request comes back or that its kind and
// exact count do. Accepted steps go from text to count and back to text, while accepted slews
// start from the count, so both directions are held together. StepTarget is called directly with
// chosen readings, so no test here reads or changes a clock.
std::optional<settime::Request> Parse(const std::vector<const char*>& args) {
  return settime::ParseRequest(args);
}

// Renders a list for failure messages and test names, showing a null pointer as NULL since
// building a string from one is undefined. Empty arguments at the front leave no trace: {} and
// {"", ""} both give an empty text.
std::string Joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* a : args) text += std::string(text.empty() ? "" : " ") + (a ? a : "NULL");
  return text;
}

// Instantiated three times below, for whole lists, step values and slew values; a new refusal
// needs only a new entry in the fitting list.
class RefusedRequest : public ::testing::TestWithParam<std::vector<const char*>> {};

TEST_P(RefusedRequest, IsNoRequest) { EXPECT_FALSE(Parse(GetParam())) << Joined(GetParam()); }

// Wrong verbs, wrong counts and missing values. Test names within a suite must be unique, and the
// index ensures that even where Joined gives the same text for different lists.
INSTANTIATE_TEST_SUITE_P(
    Junk, RefusedRequest,
    ::testing::Values(std::vector<const char*>{}, std::vector<const char*>{"step"},
                      std::vector<const char*>{"slew"}, std::vector<const char*>{""},
                      std::vector<const char*>{"", ""},
                      std::vector<const char*>{"STEP", "1700000000.000000000"},
                      std::vector<const char*>{"set", "1700000000.000000000"},
                      std::vector<const char*>{"step", "1700000000.000000000", "extra"},
                      std::vector<const char*>{"slew", "+1", "+1"},
                      std::vector<const char*>{"step", nullptr},
                      std::vector<const char*>{"step", "slew"}),
    [](const auto& c) { return "Args" + std::to_string(c.index) + "_" + case_names::FromText(Joined(c.param)); });

// Near misses of a sign, whole seconds, a point and exactly nine decimals. "-00000001" and
// "1e0000000" are nine characters long, so a length check alone would let them through. The limit
// is 3155760000 s, or 36525 days of 86400 s, and one nanosecond more is refused. The last value is
// 2^64 + 1 in magnitude: unchecked 64-bit accumulation would wrap it to 1 and take it for a small
// step.
INSTANTIATE_TEST_SUITE_P(
    Steps, RefusedRequest,
    ::testing::Values(std::vector<const char*>{"step", "+1700000000"},
                      std::vector<const char*>{"step", "+1."},
                      std::vector<const char*>{"step", "+.000000000"},
                      std::vector<const char*>{"step", "+1.00000000"},
                      std::vector<const char*>{"step", "+1.0000000000"},
                      // An absolute time, as the helper once took: no sign, no step.
                      std::vector<const char*>{"step", "1700000000.000000000"},
                      std::vector<const char*>{"step", "++1.000000000"},
                      std::vector<const char*>{"step", "+-1.000000000"},
                      std::vector<const char*>{"step", " +1.000000000"},
                      std::vector<const char*>{"step", "+1.000000000\n"},
                      std::vector<const char*>{"step", "+1.-00000001"},
                      std::vector<const char*>{"step", "+1.1e0000000"},
                      std::vector<const char*>{"step", "+0x10.000000000"},
                      std::vector<const char*>{"step", "+1,000000000"},
                      std::vector<const char*>{"step", "+1.000000000.0"},
                      // Larger than the years 2000 to 2099 span, and past any integer.
                      std::vector<const char*>{"step", "+3155760000.000000001"},
                      std::vector<const char*>{"step", "-3155760001.000000000"},
                      std::vector<const char*>{"step", "+99999999999999999999.000000000"},
                      std::vector<const char*>{"step", "-18446744073709551617.000000000"}),
    [](const auto& c) { return "Case" + std::to_string(c.index) + "_" + case_names::FromText(c.param.back() ? c.param.back() : "null"); });

// The sign is required and only whole microseconds are taken. 500001 is one past the limit on
// either side, and the twenty-digit value does not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Slews, RefusedRequest,
    ::testing::Values(std::vector<const char*>{"slew", "100"}, std::vector<const char*>{"slew", "+"},
                      std::vector<const char*>{"slew", "-"}, std::vector<const char*>{"slew", "++1"},
                      std::vector<const char*>{"slew", "+-1"}, std::vector<const char*>{"slew", "+1.5"},
                      std::vector<const char*>{"slew", "+ 1"}, std::vector<const char*>{"slew", "+1 "},
                      std::vector<const char*>{"slew", "+500001"},
                      std::vector<const char*>{"slew", "-500001"},
                      std::vector<const char*>{"slew", "+99999999999999999999"}),
    [](const auto& c) { return "Case" + std::to_string(c.index) + "_" + case_names::FromText(c.param.back()); });

// The text is both the input and the expected output, so it must be in the exact form StepArgument
// writes.
struct StepCase {
  const char* text;
  long long offsetNs;
};

class AcceptedStep : public ::testing::TestWithParam<StepCase> {};

// The assertion comes before the request is dereferenced, so a refused text fails the case instead
// of reading an empty optional.
TEST_P(AcceptedStep, GivesThatOffsetAndFormatsBackTheSame) {
  const StepCase& c = GetParam();
  const auto request = Parse({"step", c.text});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, settime::Request::Kind::kStep);
  EXPECT_EQ(request->offset.count(), c.offsetNs);
  EXPECT_EQ(settime::StepArgument(request->offset), c.text);
}

// The sign must reach the fraction as well: -86400.999999999 is -86400999999999 ns, and
// -0.250000000 would lose its minus if the sign were kept only in the whole seconds, which are
// zero. Both limits themselves are accepted.
INSTANTIATE_TEST_SUITE_P(Bounds, AcceptedStep,
                         ::testing::Values(StepCase{"+0.000000000", 0},
                                           StepCase{"-0.000000001", -1},
                                           StepCase{"+0.000000001", 1},
                                           StepCase{"-0.250000000", -250'000'000},
                                           StepCase{"+3.250000000", 3'250'000'000},
                                           StepCase{"-86400.999999999", -86'400'999'999'999},
                                           StepCase{"+3155760000.000000000", 3'155'760'000'000'000'000},
                                           StepCase{"-3155760000.000000000", -3'155'760'000'000'000'000}),
                         [](const auto& c) {
                           // The sign becomes a word and is skipped in the text; without the word,
                           // +0.000000001 and -0.000000001 would be left with the same remainder
                           // and could not have distinct names.
                           return (c.param.text[0] == '-' ? "Minus" : "Plus") + case_names::FromText(c.param.text + 1);
                         });

// Minus zero is kept out of the round-trip cases because a zero count no longer holds the minus.
// The minimum count lies beyond the step limit, so it is only formatted, never parsed.
TEST(StepArgument, TakesAMinusZeroAsNoStepAndFormatsEveryOffset) {
  const auto request = Parse({"step", "-0.000000000"});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->offset.count(), 0);
  // The most negative count has no positive twin: its magnitude is still right.
  EXPECT_EQ(settime::StepArgument(std::chrono::nanoseconds::min()), "-9223372036.854775808");
}

// One clock reading, the offset applied to it, and the expected result; the target stays empty for
// refused cases, where it is not compared.
struct TargetCase {
  const char* label;
  timespec at;
  long long offsetNs;
  bool inRange;
  timespec target;  // when in range
};

class StepTargetCase : public ::testing::TestWithParam<TargetCase> {};

// Whether a target exists is settled first, so the early return is reached only by cases that
// expect none. The fields are compared one by one because timespec has no equality operator.
TEST_P(StepTargetCase, IsTheClockMovedWithinTheYears2000To2099) {
  const TargetCase& c = GetParam();
  const auto target = settime::StepTarget(c.at, std::chrono::nanoseconds{c.offsetNs});
  ASSERT_EQ(target.has_value(), c.inRange);
  if (!target) return;
  EXPECT_EQ(target->tv_sec, c.target.tv_sec);
  EXPECT_EQ(target->tv_nsec, c.target.tv_nsec);
}

// The carry case adds 900000000 and 200000000 ns to get 1100000000, hence one second more and
// 100000000 left; the borrow case mirrors it. Only the result must lie within the years, so a
// reading of 1970 is fine. A nanosecond field of 1000000000 is refused even with a zero offset,
// not normalized into the next second.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepTargetCase,
    ::testing::Values(
        TargetCase{"CarriesIntoTheNextSecond", {1700000000, 900000000}, 200000000, true, {1700000001, 100000000}},
        TargetCase{"BorrowsFromTheSecondBefore", {1700000000, 100000000}, -200000000, true, {1699999999, 900000000}},
        TargetCase{"WholeSecondsBack", {1700000000, 0}, -3'000'000'000, true, {1699999997, 0}},
        TargetCase{"FirstInstantOf2000", {946684801, 0}, -1'000'000'000, true, {946684800, 0}},
        TargetCase{"JustBefore2000", {946684800, 0}, -1, false, {}},
        TargetCase{"LastInstantOf2099", {4102444799, 0}, 999999999, true, {4102444799, 999999999}},
        TargetCase{"First2100", {4102444799, 999999999}, 1, false, {}},
        // A clock far off (1970) is brought back into the span by the step.
        TargetCase{"FromAClockAt1970", {0, 0}, 1'700'000'000'000'000'000, true, {1700000000, 0}},
        // A clock read from outside may hold anything: the seconds never wrap
        // round into the span.
        TargetCase{"SecondsThatWouldWrapForward", {std::numeric_limits<time_t>::max() - 1, 0},
                   9'000'000'000'000'000'000, false, {}},
        TargetCase{"SecondsThatWouldWrapBack", {std::numeric_limits<time_t>::min() + 1, 0},
                   -9'000'000'000'000'000'000, false, {}},
        TargetCase{"NanosecondsOutOfTheirRange", {1700000000, 1'000'000'000}, 0, false, {}}),
    [](const auto& c) { return std::string(c.param.label); });

class AcceptedSlew : public ::testing::TestWithParam<long long> {};

// The text comes from SlewArgument, so an error shared by formatter and parser could cancel out
// here; the literal strings in the SlewArgument test guard against that.
TEST_P(AcceptedSlew, GivesThatOffsetAndFormatsBackTheSame) {
  const std::string text = settime::SlewArgument(std::chrono::microseconds{GetParam()});
  const auto request = Parse({"slew", text.c_str()});
  ASSERT_TRUE(request) << text;
  EXPECT_EQ(request->kind, settime::Request::Kind::kSlew);
  EXPECT_EQ(request->delta.count(), GetParam());
}

// Both limits are included, one microsecond inside the values refused above.
INSTANTIATE_TEST_SUITE_P(Bounds, AcceptedSlew, ::testing::Values(-500000, -1, 0, 1, 127999, 500000),
                         [](const auto& c) { return case_names::Signed(c.param); });

// Zero needs its plus too, since the grammar takes no unsigned slew.
TEST(SlewArgument, AlwaysCarriesItsSign) {
  EXPECT_EQ(settime::SlewArgument(std::chrono::microseconds{0}), "+0");
  EXPECT_EQ(settime::SlewArgument(std::chrono::microseconds{-42}), "-42");
}

}  // namespace
