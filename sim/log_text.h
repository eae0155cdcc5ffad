// The readable lines of the clock's log.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// Printable ASCII as is; \r \n \t \\ and \xNN for the rest.
std::string Escaped(std::string_view bytes);

// "rx 62 30  b0": each byte in hex, then the bytes escaped.
std::string RxLogLine(std::string_view bytes);

// "tx 5:12:34:57\r\n", escaped.
std::string TxLogLine(std::string_view bytes);

}  // namespace sim
