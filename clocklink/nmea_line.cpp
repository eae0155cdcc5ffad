#include "clocklink/nmea_line.h"

#include <cctype>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::optional<NmeaLineId> RecogniseNmeaLine(std::string_view line) {
  // "$" + 5 name characters + "*hh" at the least.
  if (line.size() < 9 || line[0] != '$' || line[line.size() - 3] != '*') return std::nullopt;
  const int high = HexDigit(line[line.size() - 2]);
  const int low = HexDigit(line[line.size() - 1]);
  if (high < 0 || low < 0) return std::nullopt;
  const std::string_view body = line.substr(1, line.size() - 4);
  unsigned char sum = 0;
  for (const char c : body) {
    if (c == '$' || c == '*' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      return std::nullopt;
    sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(c));
  }
  if (sum != high * 16 + low) return std::nullopt;
  if (!IsUpper(body[0]) || !IsUpper(body[1])) return std::nullopt;
  for (std::size_t i = 2; i < 5; ++i)
    if (!IsUpper(body[i]) && !std::isdigit(static_cast<unsigned char>(body[i]))) return std::nullopt;
  if (body.size() > 5 && body[5] != ',') return std::nullopt;
  return NmeaLineId{std::string(body.substr(0, 2)), std::string(body.substr(2, 3))};
}
