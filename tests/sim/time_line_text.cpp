#include "sim/time_line_text.h"

namespace simtest {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Two digits then `after`, consumed from the front of `text`.
std::optional<int> TwoDigits(std::string_view& text, std::string_view after) {
  if (text.size() < 2 + after.size() || !Digit(text[0]) || !Digit(text[1]) ||
      text.substr(2, after.size()) != after) {
    return std::nullopt;
  }
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  text.remove_prefix(2 + after.size());
  return value;
}

}  // namespace

std::optional<TimeLineFields> ParseTimeLine(std::string_view text) {
  TimeLineFields f{};
  const bool negative = !text.empty() && text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  const std::size_t digitsStart = i;
  for (; i < text.size() && Digit(text[i]) && i - digitsStart < 12; ++i) f.first = f.first * 10 + (text[i] - '0');
  if (i == digitsStart || i >= text.size() || text[i] != ':') return std::nullopt;
  if (negative) f.first = -f.first;
  text.remove_prefix(i + 1);
  // One field at a time: GCC 12 at -Os cannot follow the values through a
  // chain of conditionals and warns of fields that may be uninitialised.
  const auto hour = TwoDigits(text, ":");
  if (!hour) return std::nullopt;
  const auto minute = TwoDigits(text, ":");
  if (!minute) return std::nullopt;
  const auto second = TwoDigits(text, "\r\n");
  if (!second || !text.empty() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  f.hour = *hour;
  f.minute = *minute;
  f.second = *second;
  return f;
}

}  // namespace simtest
