// The text of an INI file as lines, read and edited with the platform's profile
// rules. Every line the edits do not touch stays byte for byte as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

class Document {
 public:
  // Accepts "\n" and "\r\n" line ends. Each line keeps its own in a rewrite; a
  // new line, and a last line that had none, take the first line's.
  static Document Parse(std::string_view text);
  std::string Text() const;

  // The trimmed value of the first such key in the first such section.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // Each returns true when the text changed.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  bool EraseKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);

 private:
  struct Range {
    std::size_t header;  // the section's own line
    std::size_t end;     // one past its last line: the next section's header, or the end
  };
  std::optional<Range> FindSection(std::string_view section) const;
  std::optional<std::size_t> FindKey(const Range& range, std::string_view key) const;

  struct Line {
    std::string text;  // without its line end
    bool crlf;
  };
  std::vector<Line> m_lines;
  bool m_crlf = false;  // the first line's end

  Line NewLine(std::string text) const { return Line{std::move(text), m_crlf}; }
};

// The integer a value stands for, as the platform reads one: an optional sign
// and the leading digits, an overlong number wrapping round as unsigned 32-bit
// arithmetic does; no digits give 0.
unsigned int IntegerValue(std::string_view value);

}  // namespace platform::ini
