// Reading a time line "N:HH:MM:SS\r\n" back in the tests, strictly.
#pragma once

#include <optional>
#include <string_view>

namespace simtest {

struct TimeLineFields {
  long long first;
  int hour, minute, second;  // in range: 0-23, 0-59, 0-59
  int SecondOfDay() const { return hour * 3600 + minute * 60 + second; }
};

// The fields when `text` is exactly one time line with two-digit fields in
// range, else nothing.
std::optional<TimeLineFields> ParseTimeLine(std::string_view text);

}  // namespace simtest
