// Pauses and time-outs read from the profile: a negative one is its entry's
// default, never a wait of weeks.
#include "clocklink/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "clocklink/profile_keys.h"
#include "fixtures.h"

namespace {

struct MillisecondsCase {
  const char* label;
  std::optional<std::string> stored;  // none: the entry is missing
  DWORD expected;                     // for a default of 250
};

void PrintTo(const MillisecondsCase& c, std::ostream* os) { *os << c.label; }

class MillisecondsSettingTest : public fixtures::ClockLinkTest,
                                public ::testing::WithParamInterface<MillisecondsCase> {};

TEST_P(MillisecondsSettingTest, NegativeValuesGiveTheDefault) {
  const MillisecondsCase& c = GetParam();
  if (c.stored) {
    profile_.Set(keys::kCommunication, keys::kCharDelay, c.stored->c_str());
  }
  EXPECT_EQ(MillisecondsSetting(keys::kCharDelay, 250), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MillisecondsSettingTest,
    ::testing::Values(MillisecondsCase{"Missing", std::nullopt, 250}, MillisecondsCase{"Empty", "", 250},
                      MillisecondsCase{"Zero", "0", 0}, MillisecondsCase{"Small", "40", 40},
                      MillisecondsCase{"LargestInt", "2147483647", 2147483647u},
                      MillisecondsCase{"Minus1", "-1", 250},
                      MillisecondsCase{"SmallestInt", "-2147483648", 250},
                      // Read as the platform reads integers: this one is -1.
                      MillisecondsCase{"WrapsToMinus1", "4294967295", 250},
                      MillisecondsCase{"NoDigits", "abc", 0}),
    fixtures::ByLabel());

TEST(MillisecondsSettingWithoutApp, IsTheDefault) {
  ASSERT_EQ(AfxGetApp(), nullptr);
  EXPECT_EQ(MillisecondsSetting(keys::kReadTimeOut, 1000), 1000u);
}

}  // namespace
