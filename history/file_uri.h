// "file:" and a path, for SQLite's URI filenames: only what the URI syntax
// may take as it is stays plain, so that no character of a path can add a
// query parameter of its own.
#pragma once

#include <cctype>
#include <string>

namespace history::detail {

inline std::string FileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

}  // namespace history::detail
