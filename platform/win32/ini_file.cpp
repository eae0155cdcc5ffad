#include "win32/ini_file.h"

#include <algorithm>

namespace platform::ini {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// "[name]" with any blanks around; a header without its "]" still opens a section,
// as the platform reads it.
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  if (const auto close = t.find(']'); close != std::string_view::npos) t = t.substr(0, close);
  return Trim(t);
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> SplitKey(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() == '[' || t.front() == ';' || t.front() == '#') return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

std::string KeyValueLine(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + 1 + value.size());
  line.append(key).append("=").append(value);
  return line;
}

}  // namespace

Document Document::Parse(std::string_view text) {
  Document doc;
  if (const auto nl = text.find('\n'); nl != std::string_view::npos) doc.m_crlf = nl > 0 && text[nl - 1] == '\r';
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Only the line end's own CR goes: a line that holds more ("x=1\r\r\n")
    // keeps the rest, and so its value reads the same after a rewrite.
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) {
      line.remove_suffix(1);
    } else if (nl == std::string_view::npos) {
      crlf = doc.m_crlf;
    }
    doc.m_lines.push_back(Line{std::string(line), crlf});
  }
  return doc;
}

std::string Document::Text() const {
  std::string text;
  for (const auto& line : m_lines) text.append(line.text).append(line.crlf ? "\r\n" : "\n");
  return text;
}

std::optional<Document::Range> Document::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const auto name = SectionName(m_lines[i].text);
    if (!name || !EqualNoCase(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < m_lines.size() && !SectionName(m_lines[end].text)) ++end;
    return Range{i, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> Document::FindKey(const Range& range, std::string_view key) const {
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    const auto kv = SplitKey(m_lines[i].text);
    if (kv && EqualNoCase(kv->key, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> Document::Find(std::string_view section, std::string_view key) const {
  const auto range = FindSection(section);
  if (!range) return std::nullopt;
  const auto at = FindKey(*range, key);
  if (!at) return std::nullopt;
  return SplitKey(m_lines[*at].text)->value;
}

bool Document::Set(std::string_view section, std::string_view key, std::string_view value) {
  const auto range = FindSection(section);
  if (!range) {
    // A blank line keeps the new section apart from what precedes it.
    if (!m_lines.empty() && !Trim(m_lines.back().text).empty()) m_lines.push_back(NewLine({}));
    // Appended, not "[" + std::string(section): GCC 12 at -O3 warns, wrongly,
    // that a literal put in front of a temporary string may overlap it.
    std::string header = "[";
    header += section;
    header += ']';
    m_lines.push_back(NewLine(std::move(header)));
    m_lines.push_back(NewLine(KeyValueLine(key, value)));
    return true;
  }
  if (const auto at = FindKey(*range, key)) {
    // The key keeps the spelling it has in the file.
    std::string line = KeyValueLine(SplitKey(m_lines[*at].text)->key, value);
    if (line == m_lines[*at].text) return false;
    m_lines[*at].text = std::move(line);
    return true;
  }
  // After the section's last key, so that blank lines and comments that lead
  // into the next section stay with it.
  std::size_t insertAt = range->header + 1;
  for (std::size_t i = range->header + 1; i < range->end; ++i)
    if (SplitKey(m_lines[i].text)) insertAt = i + 1;
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), NewLine(KeyValueLine(key, value)));
  return true;
}

bool Document::EraseKey(std::string_view section, std::string_view key) {
  const auto range = FindSection(section);
  if (!range) return false;
  const auto at = FindKey(*range, key);
  if (!at) return false;
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*at));
  return true;
}

bool Document::EraseSection(std::string_view section) {
  const auto range = FindSection(section);
  if (!range) return false;
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                m_lines.begin() + static_cast<std::ptrdiff_t>(range->end));
  return true;
}

unsigned int IntegerValue(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // Unsigned arithmetic: an overlong number wraps, as the platform's does,
  // instead of overflowing.
  unsigned int result = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    result = result * 10u + static_cast<unsigned int>(c - '0');
  }
  return negative ? 0u - result : result;
}

}  // namespace platform::ini
