#include "nmea/sentence.h"

#include <array>
#include <cstdio>
#include <vector>

#include "nmea/civil_date.h"

namespace nmea {
namespace {

constexpr std::array<std::string_view, 7> kTalkers = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ"};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// All digits, at least one: the value; otherwise nothing.
std::optional<int> Number(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<std::string_view> Fields(std::string_view body) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = body.find(',', start);
    fields.push_back(body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// "hhmmss" with an optional fraction of any length (".5", ".50", ".500").
// Empty text: no time (a receiver that has none yet). Malformed: false.
bool TimeOfDay(std::string_view text, std::optional<std::int64_t>& ms) {
  ms.reset();
  if (text.empty()) return true;
  if (text.size() < 6) return false;
  const auto hour = Number(text.substr(0, 2), 2);
  const auto minute = Number(text.substr(2, 2), 2);
  const auto second = Number(text.substr(4, 2), 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return false;
  int fractionMs = 0;
  if (text.size() > 6) {
    const std::string_view fraction = text.substr(7);
    if (text[6] != '.' || fraction.empty() || fraction.size() > 9) return false;
    int scale = 100;
    for (const char c : fraction) {
      if (!IsDigit(c)) return false;
      fractionMs += (c - '0') * scale;  // past the millisecond, scale is 0: truncated
      scale /= 10;
    }
  }
  // A leap second is only ever the last second of a UTC day.
  if (*second == 60 && (*hour != 23 || *minute != 59)) return false;
  ms = ((std::int64_t{*hour} * 60 + *minute) * 60 + *second) * 1000 + fractionMs;
  return true;
}

// A position the receiver worked out from satellites: autonomous, differential,
// precise, RTK or float RTK. N (none), E (estimated: dead reckoning), M
// (manual input) and S (simulator) name no fix, and neither does a letter
// this reader does not know.
bool IsFixMode(char mode) {
  return mode == 'A' || mode == 'D' || mode == 'P' || mode == 'R' || mode == 'F';
}

// GNS gives one letter per satellite system: a fix when one of them has a
// real one and none says its position was typed in or simulated.
bool FixFromMode(std::string_view mode) {
  bool fix = false;
  for (const char c : mode) {
    if (c == 'M' || c == 'S') return false;
    fix = fix || IsFixMode(c);
  }
  return fix;
}

// GGA's quality: 0 no fix, 6 estimated, 7 manual input, 8 simulator; the
// others are positions from satellites.
bool FixFromQuality(int quality) { return quality != 0 && quality != 6 && quality != 7 && quality != 8; }

std::optional<Sentence> Rmc(const std::vector<std::string_view>& f, Sentence s) {
  // Time, status, latitude and longitude with their hemispheres, speed,
  // course, date; then (later versions) variation, its side, the mode, the
  // navigational status.
  if (f.size() < 10) return std::nullopt;
  if (!TimeOfDay(f[1], s.msOfDay)) return std::nullopt;
  if (f[2] != "A" && f[2] != "V") return std::nullopt;
  // Before NMEA 2.3 there is no mode; with one, it must name a real fix.
  const bool modeSaysFix = f.size() < 13 || f[12].empty() || (f[12].size() == 1 && IsFixMode(f[12][0]));
  s.fix = f[2] == "A" && modeSaysFix;
  if (!f[9].empty()) {
    const auto day = Number(f[9].substr(0, 2), 2);
    const auto month = f[9].size() == 6 ? Number(f[9].substr(2, 2), 2) : std::nullopt;
    const auto year = f[9].size() == 6 ? Number(f[9].substr(4, 2), 2) : std::nullopt;
    if (!day || !month || !year) return std::nullopt;
    const CivilDate date{*year < 80 ? 2000 + *year : 1900 + *year, *month, *day};
    if (!IsValidDate(date)) return std::nullopt;
    s.date = date;
    s.twoDigitYear = true;
  }
  return s;
}

std::optional<Sentence> Zda(const std::vector<std::string_view>& f, Sentence s) {
  // Time, day, month, four-digit year, then the local zone's hours and minutes.
  if (f.size() < 5) return std::nullopt;
  if (!TimeOfDay(f[1], s.msOfDay)) return std::nullopt;
  if (f[2].empty() && f[3].empty() && f[4].empty()) return s;
  const auto day = Number(f[2], 2);
  const auto month = Number(f[3], 2);
  const auto year = f[4].size() == 4 ? Number(f[4], 4) : std::nullopt;
  if (!day || !month || !year) return std::nullopt;
  const CivilDate date{*year, *month, *day};
  if (!IsValidDate(date)) return std::nullopt;
  s.date = date;
  return s;
}

std::optional<Sentence> Gga(const std::vector<std::string_view>& f, Sentence s) {
  // Time, latitude and longitude with their hemispheres, the fix quality, ...
  if (f.size() < 7) return std::nullopt;
  if (!TimeOfDay(f[1], s.msOfDay)) return std::nullopt;
  if (!f[6].empty()) {
    const auto quality = Number(f[6], 2);
    if (!quality) return std::nullopt;
    s.fix = FixFromQuality(*quality);
  }
  return s;
}

std::optional<Sentence> Gns(const std::vector<std::string_view>& f, Sentence s) {
  // Time, latitude and longitude with their hemispheres, one mode letter per
  // satellite system, ...
  if (f.size() < 7) return std::nullopt;
  if (!TimeOfDay(f[1], s.msOfDay)) return std::nullopt;
  s.fix = FixFromMode(f[6]);
  return s;
}

}  // namespace

std::string_view SentenceOfLine(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() >= 2 && line[0] == '$' && line[1] == '$') line.remove_prefix(1);
  return line;
}

bool ChecksumValid(std::string_view line) {
  if (line.size() < 4 || line.front() != '$') return false;
  const std::size_t star = line.size() - 3;
  if (line[star] != '*') return false;
  const int high = HexDigit(line[star + 1]);
  const int low = HexDigit(line[star + 2]);
  if (high < 0 || low < 0) return false;
  unsigned sum = 0;
  for (std::size_t i = 1; i < star; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // Sentences are printable ASCII; "$" and "*" start and end one.
    if (c < 0x20 || c > 0x7E || c == '$' || c == '*') return false;
    sum ^= c;
  }
  return sum == static_cast<unsigned>(high * 16 + low);
}

std::optional<SentenceName> RecogniseSentence(std::string_view line) {
  if (line.size() > kMaxSentenceLength || !ChecksumValid(line)) return std::nullopt;
  const std::string_view body = line.substr(1, line.size() - 4);
  const std::string_view address = body.substr(0, body.find(','));
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  for (const char c : address) {
    if (!capital(c) && !IsDigit(c)) return std::nullopt;
  }
  if (address.size() == 5 && capital(address[0]) && capital(address[1]) && address[0] != 'P') {
    return SentenceName{std::string(address.substr(0, 2)), std::string(address.substr(2))};
  }
  if (address.size() >= 4 && address.size() <= 10 && address[0] == 'P') {
    return SentenceName{"P", std::string(address.substr(1))};
  }
  return std::nullopt;
}

std::optional<Sentence> ParseSentence(std::string_view line) {
  if (!RecogniseSentence(line)) return std::nullopt;
  const std::vector<std::string_view> fields = Fields(line.substr(1, line.size() - 4));
  const std::string_view address = fields[0];
  Sentence s;
  if (address.size() != 5) return s;  // proprietary ($P...) and others: well-formed, not ours
  const std::string_view talker = address.substr(0, 2);
  const std::string_view type = address.substr(2);
  bool known = false;
  for (const std::string_view t : kTalkers) known = known || t == talker;
  if (!known) return s;
  s.talker = std::string(talker);
  if (type == "RMC") {
    s.type = SentenceType::RMC;
    return Rmc(fields, s);
  }
  if (type == "ZDA") {
    s.type = SentenceType::ZDA;
    return Zda(fields, s);
  }
  if (type == "GGA") {
    s.type = SentenceType::GGA;
    return Gga(fields, s);
  }
  if (type == "GNS") {
    s.type = SentenceType::GNS;
    return Gns(fields, s);
  }
  return s;
}

std::string WithChecksum(std::string_view body) {
  unsigned sum = 0;
  for (std::size_t i = 1; i < body.size(); ++i) sum ^= static_cast<unsigned char>(body[i]);
  char tail[4];
  std::snprintf(tail, sizeof tail, "*%02X", sum & 0xFF);
  return std::string(body) + tail;
}

}  // namespace nmea
