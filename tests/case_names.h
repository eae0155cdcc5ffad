// Test names built from a case's own data, so that a failure in a table of
// cases says which case it was. GoogleTest takes letters, digits and
// underscores only in a name.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace case_names {

// The text with each run of other characters as one underscore:
// "--echo-delay -1" gives "_echo_delay_1"; an empty text gives "Empty".
inline std::string FromText(std::string_view text) {
  if (text.empty()) {
    return "Empty";
  }
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (name.empty() || name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

// A number, a minus sign spelled out: "Minus1".
inline std::string Signed(long long value) {
  return value < 0 ? "Minus" + std::to_string(-value) : std::to_string(value);
}

// The errno's symbolic name ("ENOENT"); "NoError" for 0.
inline std::string ErrnoName(int err) {
  if (err == 0) {
    return "NoError";
  }
  const char* name = strerrorname_np(err);
  return name != nullptr ? name : "Errno" + Signed(err);
}

}  // namespace case_names
