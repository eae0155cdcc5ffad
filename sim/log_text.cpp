/*
 * Turns raw bytes into one-line log text; both log lines pass their bytes through the same
 * escaping, so a received line end cannot break the line.
 */
#include "sim/log_text.h"

#include <cstdio>

namespace sim {

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      // Doubled, so a backslash in the input cannot be read as the start of an escape.
      case '\\': out += "\\\\"; break;
      default:
        if (b >= 0x20 && b < 0x7f) {
          out += c;
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", b);
          out += hex;
        }
    }
  }
  return out;
}

std::string RxLogLine(std::string_view bytes) {
  std::string line = "rx";
  for (const char c : bytes) {
    char hex[4];
    // Widened as a signed char, 0xb0 would print as ffffffb0, which the buffer would cut to ff.
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(c));
    line += hex;
  }
  return line + "  " + Escaped(bytes);
}

std::string TxLogLine(std::string_view bytes) { return "tx " + Escaped(bytes); }

}  // namespace sim
