// The status line of a run that set the clock, taken apart:
// "Last UTC Time Set 12:34:56" (the whole-second run) or
// "Last UTC Time Set 12:34:57.123 (slewed -0.012 s)" (the precise run).
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

struct StatusLine {
  std::string time;       // "12:34:57" or "12:34:57.123"
  std::string done;       // "", "slewed" or "stepped"
  long long amountMs = 0;  // what was slewed or stepped
};

// Empty unless the text is one such line exactly (a precise one when
// `precise`), with nothing after it.
inline std::optional<StatusLine> ParseStatusLine(std::string_view text, bool precise) {
  constexpr std::string_view kHead = "Last UTC Time Set ";
  const auto digitsAt = [&](std::size_t at, std::size_t count) {
    if (text.size() < at + count) return false;
    for (std::size_t i = at; i < at + count; ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
  };
  if (!text.starts_with(kHead)) return std::nullopt;
  std::size_t at = kHead.size();
  if (!digitsAt(at, 2) || text.substr(at + 2, 1) != ":" || !digitsAt(at + 3, 2) ||
      text.substr(at + 5, 1) != ":" || !digitsAt(at + 6, 2))
    return std::nullopt;
  StatusLine line;
  if (!precise) {
    if (text.size() != at + 8) return std::nullopt;
    line.time = std::string(text.substr(at, 8));
    return line;
  }
  if (text.substr(at + 8, 1) != "." || !digitsAt(at + 9, 3)) return std::nullopt;
  line.time = std::string(text.substr(at, 12));
  at += 12;
  for (const std::string_view done : {"slewed", "stepped"}) {
    const std::string opening = " (" + std::string(done) + " ";
    if (text.substr(at).starts_with(opening)) {
      line.done = std::string(done);
      at += opening.size();
    }
  }
  if (line.done.empty() || at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const bool negative = text[at++] == '-';
  const std::size_t point = text.find('.', at);
  if (point == std::string_view::npos || point == at || !digitsAt(at, point - at) || !digitsAt(point + 1, 3) ||
      text.substr(point + 4) != " s)")
    return std::nullopt;
  const long long whole = std::stoll(std::string(text.substr(at, point - at)));
  const long long ms = whole * 1000 + std::stoll(std::string(text.substr(point + 1, 3)));
  line.amountMs = negative ? -ms : ms;
  return line;
}
