// The profile reader and editor. A text (the file), then a section, a key and
// a value to write are taken from the input. Checked:
// - reading follows the platform's rules, as a plain reader of our own reads
//   them (first section and first key that match, case-insensitively, values
//   trimmed), for every entry of the text;
// - the text's lines come back from the document unchanged;
// - after the write, the entry reads back as written, every other entry reads
//   as before, and every other line is still there, in order;
// - an integer reads as its sign and leading digits, wrapping round in 32 bits.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/ini_file.h"

namespace {

using platform::ini::Document;

// A finding names the check's line before the fuzzer takes the abort as a crash.
void Check(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
  std::abort();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// One line of an INI file as our plain reader sees it.
struct Line {
  std::optional<std::string> section;  // a header: the name it opens
  std::optional<std::pair<std::string, std::string>> entry;  // key and value
};

Line Read(std::string_view raw) {
  Line line;
  const std::string_view t = Trim(raw);
  if (t.empty() || t.front() == ';' || t.front() == '#') return line;
  if (t.front() == '[') {
    const std::string_view inside = t.substr(1);
    line.section = std::string(Trim(inside.substr(0, inside.find(']'))));
    return line;
  }
  const std::size_t eq = t.find('=');
  if (eq != std::string_view::npos) {
    line.entry.emplace(std::string(Trim(t.substr(0, eq))), std::string(Trim(t.substr(eq + 1))));
  }
  return line;
}

// The value the first matching key of the first matching section has.
std::optional<std::string> Lookup(const std::vector<std::string>& lines, std::string_view section,
                                  std::string_view key) {
  bool inSection = false, seen = false;
  for (const std::string& raw : lines) {
    const Line line = Read(raw);
    if (line.section) {
      if (inSection) return std::nullopt;  // only the first such section counts
      inSection = !seen && SameNoCase(*line.section, section);
      seen = seen || inSection;
    } else if (inSection && line.entry && SameNoCase(line.entry->first, key)) {
      return line.entry->second;
    }
  }
  return std::nullopt;
}

// Every (section, key) that has a line in the text.
std::vector<std::pair<std::string, std::string>> Entries(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::optional<std::string> section;
  for (const std::string& raw : lines) {
    const Line line = Read(raw);
    if (line.section) section = line.section;
    if (section && line.entry) entries.emplace_back(*section, line.entry->first);
  }
  return entries;
}

std::optional<std::string> Found(const Document& doc, std::string_view section, std::string_view key) {
  const auto value = doc.Find(section, key);
  return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& line : whole) {
    if (at < part.size() && line == part[at]) ++at;
  }
  return at == part.size();
}

// A name and value the program could write and read back as written: no line
// break or zero byte, no "]" in a section or "=" in a key, no blanks around
// names, and no key that reads as a comment or a header.
bool Writable(const std::string& section, const std::string& key, const std::string& value) {
  const auto breaks = [](const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; };
  if (breaks(section) || breaks(key) || breaks(value)) return false;
  if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;
  if (Trim(section) != section || Trim(key) != key) return false;
  return key.empty() || (key.front() != ';' && key.front() != '#' && key.front() != '[');
}

void CheckIntegers(std::string_view value) {
  std::string_view digits = value;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  std::size_t n = 0;
  while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
  if (n > 18) return;  // beyond what the C library reads exactly
  const unsigned long long whole = n == 0 ? 0 : std::strtoull(std::string(digits.substr(0, n)).c_str(), nullptr, 10);
  const auto low = static_cast<unsigned int>(whole);
  Check(platform::ini::IntegerValue(value) == (negative ? 0u - low : low));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(24);
  const std::string key = input.ConsumeRandomLengthString(24);
  const std::string value = input.ConsumeRandomLengthString(48);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const Document doc = Document::Parse(text);
  const std::vector<std::string> lines = Lines(text);
  // Byte for byte, but for a line end added to a last line that had none.
  const std::string written = doc.Text();
  if (text.empty() || text.back() == '\n') {
    Check(written == text);
  } else {
    const std::string_view added = std::string_view(written).substr(std::min(text.size(), written.size()));
    Check(written.starts_with(text) && (added == "\n" || added == "\r\n"));
  }
  Check(Lines(written) == lines);
  for (const auto& [s, k] : Entries(lines)) Check(Found(doc, s, k) == Lookup(lines, s, k));
  Check(Found(doc, section, key) == Lookup(lines, section, key));
  CheckIntegers(value);

  if (!Writable(section, key, value)) return 0;
  Document edited = Document::Parse(text);
  const bool changed = edited.Set(section, key, value);
  const Document reread = Document::Parse(edited.Text());
  const std::vector<std::string> after = Lines(edited.Text());
  Check(Found(reread, section, key) == std::string(Trim(value)));
  for (const auto& [s, k] : Entries(lines)) {
    if (SameNoCase(s, section) && SameNoCase(k, key)) continue;
    Check(Found(reread, s, k) == Lookup(lines, s, k));
  }
  if (!changed) {
    Check(after == lines);
  } else if (after.size() == lines.size()) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < after.size(); ++i) differ += after[i] != lines[i] ? 1 : 0;
    Check(differ == 1);
  } else {
    Check(after.size() > lines.size() && after.size() - lines.size() <= 3 && IsSubsequence(lines, after));
  }
  return 0;
}
