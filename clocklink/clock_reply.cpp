#include "clocklink/clock_reply.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int kNumbers = 4;
constexpr long long kAboveInt = static_cast<long long>(INT_MAX) + 1;
constexpr long long kBelowInt = static_cast<long long>(INT_MIN) - 1;

// White space as the C locale has it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ReplyNumbers ScanReply(std::string_view received) {
  ReplyNumbers result;
  // The line is read as a C string: a zero byte ends it.
  const std::string_view text = received.substr(0, received.find('\0'));
  std::size_t at = 0;
  for (int n = 0; n < kNumbers; ++n) {
    if (n > 0) {
      if (at >= text.size() || text[at] != ':') return result;
      ++at;
    }
    while (at < text.size() && IsSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negative = text[at] == '-';
      ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) return result;
    // Past the range of an int the value stops growing; the digits still belong to it.
    long long magnitude = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      if (magnitude <= kAboveInt) magnitude = magnitude * 10 + (text[at] - '0');
    }
    result.numbers[n] = std::clamp(negative ? -magnitude : magnitude, kBelowInt, kAboveInt);
    result.converted = n + 1;
  }
  result.endsAtLastByte = at == received.size();
  return result;
}
