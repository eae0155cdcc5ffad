// A simulated Veltrane GPS clock on the device side of a pseudo-terminal.
//
// It echoes every byte it receives; once it has received "b0" and then "TU" it
// sends its time line "N:HH:MM:SS\r\n" (UTC, from the system clock plus an
// offset). Faults can be set for tests and for people trying the program.
// The clock runs on a thread of its own; every member is safe to call from
// the test's thread while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace sim {

enum class EchoMode {
  Normal,   // every byte comes back
  None,     // nothing comes back
  Wrong,    // every byte comes back changed (xor 0x20)
  Partial,  // only the bytes in `echoOnly` come back
};

struct ClockConfig {
  EchoMode echo = EchoMode::Normal;
  std::string echoOnly;                           // for EchoMode::Partial
  std::chrono::milliseconds echoDelay{0};         // pause before each echo (a "late echo")
  std::chrono::milliseconds replyDelay{0};        // pause between "TU" and the time line
  std::chrono::milliseconds offset{0};            // added to the system clock's UTC time
  int firstNumber = 5;                            // the ignored first number of the line
  bool noReply = false;                           // never send the time line
  std::optional<std::string> fixedReply;          // send exactly this instead of the time line
  std::optional<std::size_t> cutReplyAt;          // send only the first N bytes of the reply
  bool garbage = false;                           // send random non-time bytes as the reply
  std::size_t floodBytes = 0;                     // after the reply, send this many more bytes
  std::optional<std::size_t> hangUpAfter;         // close the device side after N bytes received
};

class SimClock {
 public:
  explicit SimClock(ClockConfig config = {});
  ~SimClock();  // stops the thread and closes the pseudo-terminal
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  // Opens the pseudo-terminal and starts serving. False with a reason on failure.
  bool Start(std::string* error = nullptr);
  void Stop();

  // The device path programs open, e.g. /dev/pts/7.
  const std::string& DevicePath() const;

  void SetConfig(const ClockConfig& config);
  ClockConfig Config() const;

  // Every byte received so far, and how many time lines were sent.
  std::string Received() const;
  std::size_t RepliesSent() const;
  void ClearReceived();

  // Waits until `count` bytes have been received in all, or the time runs out.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

  // Closes the device side now: the program's side sees a hang-up.
  void HangUp();

  // Called with each line of the log (what was received and sent); may be empty.
  void SetLog(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
