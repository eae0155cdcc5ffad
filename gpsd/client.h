// A connection to gpsd's socket. Every wait has a limit and is made in short
// slices, asking `going` between them, so that a run called off ends at once
// and a daemon that stops answering never holds anyone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gpsd/name.h"

namespace gpsd {

// Asked between waits; false calls the work off.
using Going = std::function<bool()>;

// The longest single wait before `going` is asked again.
inline constexpr std::int64_t kSliceNs = 50'000'000;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to `address` within `limitNs` (the host's name looked up too).
  // False with `error`: "No gpsd answers on 127.0.0.1:2947.\n" when nothing
  // takes the connection in time, the host unknown, or called off.
  bool Connect(const Address& address, std::int64_t limitNs, const Going& going, std::string& error);

  // Sends `line` (its line end added) within `limitNs`.
  bool Send(std::string_view line, std::int64_t limitNs, const Going& going);

  enum class Got {
    Line,      // `line` holds one line, without its line end
    TimedOut,  // nothing whole arrived within the limit
    Closed,    // the daemon closed the connection (or it failed)
    TooLong,   // a line longer than kMaxLineLength: the connection is no use now
    Stopped,   // `going` said no
  };
  // Waits up to `limitNs` for the next line.
  Got ReadLine(std::string& line, std::int64_t limitNs, const Going& going);

  // Drops every whole line that has arrived, without waiting: what was said
  // before now. False when the connection has closed or failed.
  bool DropArrived();

  void Close();
  bool IsOpen() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  std::string m_buffer;  // what has arrived past the last line taken
};

// The monotonic clock that the waits are measured on, in ns.
std::int64_t WaitClockNs();

}  // namespace gpsd
