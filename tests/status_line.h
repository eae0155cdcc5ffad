// The status line of a run that set the clock, taken apart:
// "Last UTC Time Set 12:34:56" (the whole-second run) or
// "Last UTC Time Set 12:34:57.123 (slewed -0.012 s)" (the precise run).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

// How far the time a step set lies after the time its status line shows
// ("12:34:57.123"), in milliseconds, across midnight too; nothing when the
// time is not one to the millisecond. A step is asked for as an amount, so the
// time shown is the clock's just before it plus that amount, and the time the
// step lands on is that much later as the clock was read again: a millisecond
// or so on a loaded machine, across a millisecond's edge.
inline std::optional<long long> MsAfterShown(const std::string& shown, const timespec& set) {
  int h = 0, m = 0, s = 0, ms = 0;
  char end = 0;
  if (std::sscanf(shown.c_str(), "%2d:%2d:%2d.%3d%c", &h, &m, &s, &ms, &end) != 4) return std::nullopt;
  constexpr long long kDayMs = 86'400'000;
  const long long shownMs = ((h * 60LL + m) * 60 + s) * 1000 + ms;
  const long long setMs = (static_cast<long long>(set.tv_sec) % 86'400) * 1000 + set.tv_nsec / 1'000'000;
  long long apart = ((setMs - shownMs) % kDayMs + kDayMs) % kDayMs;
  if (apart >= kDayMs / 2) apart -= kDayMs;
  return apart;
}
