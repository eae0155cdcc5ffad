#include "clocklink/nmea_line.h"

#include "nmea/sentence.h"

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<NmeaLineId> RecogniseNmeaLine(std::string_view line) {
  // "$" + 5 name characters + "*hh" at the least; the checksum as a receiver
  // reader checks it.
  if (line.size() < 9 || !nmea::ChecksumValid(line)) return std::nullopt;
  const std::string_view body = line.substr(1, line.size() - 4);
  if (!IsUpper(body[0]) || !IsUpper(body[1])) return std::nullopt;
  for (std::size_t i = 2; i < 5; ++i)
    if (!IsUpper(body[i]) && !IsDigit(body[i])) return std::nullopt;
  if (body.size() > 5 && body[5] != ',') return std::nullopt;
  return NmeaLineId{std::string(body.substr(0, 2)), std::string(body.substr(2, 3))};
}
