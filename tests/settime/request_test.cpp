// The helper's grammar: one request, exactly; everything else refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "settime/request.h"

namespace {

std::optional<settime::Request> Parse(const std::vector<const char*>& args) {
  return settime::ParseRequest(args);
}

std::string Joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* a : args) text += std::string(text.empty() ? "" : " ") + (a ? a : "NULL");
  return text;
}

class RefusedRequest : public ::testing::TestWithParam<std::vector<const char*>> {};

TEST_P(RefusedRequest, IsNoRequest) { EXPECT_FALSE(Parse(GetParam())) << Joined(GetParam()); }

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

INSTANTIATE_TEST_SUITE_P(
    Steps, RefusedRequest,
    ::testing::Values(std::vector<const char*>{"step", "1700000000"},
                      std::vector<const char*>{"step", "1700000000."},
                      std::vector<const char*>{"step", ".000000000"},
                      std::vector<const char*>{"step", "1700000000.00000000"},
                      std::vector<const char*>{"step", "1700000000.0000000000"},
                      std::vector<const char*>{"step", "+1700000000.000000000"},
                      std::vector<const char*>{"step", "-1700000000.000000000"},
                      std::vector<const char*>{"step", " 1700000000.000000000"},
                      std::vector<const char*>{"step", "1700000000.000000000\n"},
                      std::vector<const char*>{"step", "1700000000.-00000001"},
                      std::vector<const char*>{"step", "1700000000.1e0000000"},
                      std::vector<const char*>{"step", "0x65514600.000000000"},
                      std::vector<const char*>{"step", "1700000000,000000000"},
                      std::vector<const char*>{"step", "1700000000.000000000.0"},
                      // Out of range: before 2000, from 2100 on, and past any integer.
                      std::vector<const char*>{"step", "0.000000000"},
                      std::vector<const char*>{"step", "946684799.999999999"},
                      std::vector<const char*>{"step", "4102444800.000000000"},
                      std::vector<const char*>{"step", "99999999999999999999.000000000"},
                      std::vector<const char*>{"step", "18446744073709551617.000000000"}),
    [](const auto& c) { return "Case" + std::to_string(c.index) + "_" + case_names::FromText(c.param.back() ? c.param.back() : "null"); });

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

struct StepCase {
  const char* text;
  long long seconds;
  long nanoseconds;
};

class AcceptedStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(AcceptedStep, GivesThatTimeAndFormatsBackTheSame) {
  const StepCase& c = GetParam();
  const auto request = Parse({"step", c.text});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, settime::Request::Kind::kStep);
  EXPECT_EQ(request->when.tv_sec, c.seconds);
  EXPECT_EQ(request->when.tv_nsec, c.nanoseconds);
  EXPECT_EQ(settime::StepArgument(request->when), c.text);
}

INSTANTIATE_TEST_SUITE_P(Bounds, AcceptedStep,
                         ::testing::Values(StepCase{"946684800.000000000", 946684800, 0},
                                           StepCase{"1700000000.123456789", 1700000000, 123456789},
                                           StepCase{"4102444799.999999999", 4102444799, 999999999}),
                         [](const auto& c) { return case_names::FromText(c.param.text); });

class AcceptedSlew : public ::testing::TestWithParam<long long> {};

TEST_P(AcceptedSlew, GivesThatOffsetAndFormatsBackTheSame) {
  const std::string text = settime::SlewArgument(std::chrono::microseconds{GetParam()});
  const auto request = Parse({"slew", text.c_str()});
  ASSERT_TRUE(request) << text;
  EXPECT_EQ(request->kind, settime::Request::Kind::kSlew);
  EXPECT_EQ(request->delta.count(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Bounds, AcceptedSlew, ::testing::Values(-500000, -1, 0, 1, 127999, 500000),
                         [](const auto& c) { return case_names::Signed(c.param); });

TEST(SlewArgument, AlwaysCarriesItsSign) {
  EXPECT_EQ(settime::SlewArgument(std::chrono::microseconds{0}), "+0");
  EXPECT_EQ(settime::SlewArgument(std::chrono::microseconds{-42}), "-42");
}

}  // namespace
