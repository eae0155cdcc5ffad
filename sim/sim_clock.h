// A simulated Veltrane GPS clock on the device side of a pseudo-terminal.
//
// It echoes every byte it receives; once it has received "b0" and then "TU" it
// sends its time line "N:HH:MM:SS\r\n" (UTC, from the system clock plus an
// offset, and plus what a drift has gained since Start). Faults can be set
// for tests and for people trying the program.
// The clock runs on a thread of its own; every member is safe to call from
// the test's thread while it runs.
//
// The clock handles received bytes one at a time, each taking `echoDelay`:
// a byte's echo goes out `echoDelay` after the byte arrived, or after the
// previous byte was handled if that is later. A two-character command counts
// when its second character arrives right after its first, so retried
// characters ("bb0") do no harm; "TU" asks for the time line only when "b0"
// was seen since the last time it was asked for (see command_recognizer.h).
// The time line starts going out `replyDelay` after its "U" was handled, plus
// a random extra pause drawn afresh for each reply, uniformly from 0 to
// `jitter`; it carries the time at the moment it starts going out.
//
// Paced (the default), the reply (time line, fixed, cut or garbage) then
// takes its transmission time as on a serial line through a UART: each byte
// is a start bit, the data bits, a parity bit when parity is on and the stop
// bits, at the speed and framing the program's side set on its end of the
// pseudo-terminal, and reaches the program's side when its last bit would
// have. (Linux keeps a pseudo-terminal at 8 data bits without parity whatever
// the program sets, so only the speed and the stop bits come through.) A
// speed of 0, or one not known, takes no time. Unpaced, the whole reply
// reaches the program's side at once, as soon as it starts going out, as a
// USB (CDC-ACM), network or plain pseudo-terminal port delivers it, whatever
// speed is set. Echoes and flood bytes take no time on the line (a flood
// follows its reply), and bytes echoed while a reply is crossing the line
// arrive ahead of the rest of it. Echoes and replies go ahead of flood bytes
// still waiting to go out; the order of everything else is kept.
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

enum class Pacing {
  Line,    // each reply byte arrives when it would at the line's speed
  AtOnce,  // each reply arrives whole, as soon as it starts going out
};

struct ClockConfig {
  EchoMode echo = EchoMode::Normal;
  Pacing pacing = Pacing::Line;
  std::string echoOnly;                           // for EchoMode::Partial
  std::chrono::milliseconds echoDelay{0};         // pause before each echo (a "late echo")
  std::chrono::milliseconds replyDelay{0};        // pause between "TU" and the time line
  std::chrono::milliseconds jitter{0};            // most of a random extra pause after
                                                  // replyDelay, drawn for each reply
  std::chrono::milliseconds offset{0};            // added to the system clock's UTC time
  double driftPpm = 0;                            // the clock's time runs at 1 + driftPpm * 1e-6
                                                  // of the system clock's from Start (see
                                                  // clock_drift.h): the computer seems to drift
  std::chrono::seconds driftedBefore{0};          // as though the drift had run this long
                                                  // before Start (weeks of it in a moment)
  int firstNumber = 5;                            // the ignored first number of the line
  bool noReply = false;                           // never send the time line
  std::optional<std::string> fixedReply;          // send exactly this instead of the time line
  std::optional<std::size_t> cutReplyAt;          // send only the first N bytes of the reply
  bool garbage = false;                           // send non-time bytes as the reply (a fixed
                                                  // text without digits, see reply_text.h)
  std::size_t floodBytes = 0;                     // after the reply, send this many more bytes
                                                  // (digits; also when noReply is set)
  std::optional<std::size_t> hangUpAfter;         // close the device side once N bytes were
                                                  // received since Start (the Nth not echoed)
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

  // Every byte received so far, and how many replies were sent (time lines,
  // fixed, cut or garbage replies; not an empty one). A reply is counted, and
  // logged, as its first byte goes out: when its time is read, before its
  // transmission time has passed and the program's side can read it.
  std::string Received() const;
  std::size_t RepliesSent() const;
  void ClearReceived();

  // Waits until Received() holds at least `count` bytes, or the time runs out.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

  // Waits until nothing handled so far is waiting to go out: every echo, time
  // line and flood byte has been written to the device side (or the clock has
  // hung up); a reply still crossing the line is not written yet. Bytes the
  // clock has not read yet are not counted: wait for them with WaitForReceived
  // first.
  bool WaitForIdle(std::chrono::milliseconds timeout) const;

  // True once the device side was closed by HangUp() or hangUpAfter. The
  // program's side may see the hang-up a moment before: the kernel reports it
  // while it is still tearing the terminal down, and only when that is done
  // do reads give end of file and writes EIO. Wait for this to be sure.
  bool HungUp() const;
  bool WaitForHangUp(std::chrono::milliseconds timeout) const;

  // Closes the device side now: the program's side sees a hang-up by the time
  // this returns (called from the log callback: as soon as the callback returns).
  void HangUp();

  // Called with each line of the log (what was received and sent); may be empty.
  // It runs on the clock's thread and must not call SetLog or Stop.
  void SetLog(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
