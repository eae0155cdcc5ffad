// The NMEA receiver as a clock: listening for it, and reading its time from
// its bursts. Nothing is ever sent to the receiver.
//
// A reading is an offset with bounds at a moment, as for the command clock:
// each burst's first byte, less the receiver's delay (the time from the start
// of a second to the first byte of that second's burst, [Clock] NmeaDelay),
// marks the start of the second its sentences name. Bursts are timed on the
// raw monotonic clock, which nobody steps or slews while we listen.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace nmea {

// Reads what has arrived on the port into `buffer` (at most `count` bytes;
// `count` becomes the number read), waiting up to `waitMs` for the first byte.
// False when the port failed (it has gone); 0 bytes: nothing arrived in time.
using PortReader = std::function<bool(char* buffer, std::size_t& count, std::uint32_t waitMs)>;

enum class Heard { Sentence, Nothing, PortFailed };

// Listens for up to `windowMs`: Sentence as soon as a line that begins with
// "$" and ends in a valid checksum arrives (a receiver sends one at least
// every second), else Nothing.
Heard ListenForSentence(const PortReader& read, std::uint32_t windowMs);

// A receiver's pulse per second, where one is watched: its leading edge marks
// the start of the second that the burst after it names.
class PulseSource {
 public:
  virtual ~PulseSource() = default;
  // Called after every read, so that no edge goes by unseen: takes note of
  // the edges since the last look.
  virtual void Look() = 0;
  // Whether the line has changed at all since it was first watched.
  virtual bool Seen() const = 0;
  // When the second began (raw clock) that a burst whose first byte came at
  // `firstByteRaw` names: the pulse's last trusted edge in the second before
  // that byte. Empty when there is none.
  virtual std::optional<std::int64_t> SecondBefore(std::int64_t firstByteRaw) const = 0;
};

struct ReceiverSettings {
  std::int64_t delayNs = 0;  // [Clock] NmeaDelay
  // The pulse, when the port's line is watched; with one, bursts it marks are
  // timed by it alone, and with `pulseRequired` a reading without it fails.
  PulseSource* pulse = nullptr;
  bool pulseRequired = false;
  int bursts = 1;            // bursts to read; at least half must be good
  std::int64_t earliestDay;  // no date before this (days since 1970): the build date
  ReceiverSettings();
};

struct ReceiverReading {
  timespec systemTime{};           // the computer's clock at the moment the reading is for
  std::int64_t offsetNs = 0;       // the receiver's UTC minus the computer's then:
                                   // positive when the computer is behind
  std::int64_t uncertaintyNs = 0;  // the offset lies within offsetNs +- this (the
                                   // receiver's delay taken as right)
  std::int64_t utcNs = 0;          // the receiver's time at that moment, ns since 1970
  int bursts = 0;                  // bursts heard in full
  int goodBursts = 0;              // bursts used
  bool pulsed = false;             // timed by the pulse per second
  int rolloverSteps = 0;           // 1024-week steps the receiver's date was corrected by
};

// Reads bursts from a port just opened, whose input has been discarded, until
// `settings.bursts` good ones arrived or their time (a second each, and two
// more) is up. True with a reading; otherwise `status` says why there is none
// in words a person understands ("The GPS receiver has no fix.\n").
bool ReadReceiver(const PortReader& read, const ReceiverSettings& settings,
                  ReceiverReading& reading, std::string& status);

// The note for a reading whose date was corrected; empty for none.
std::string RolloverNote(int steps);

}  // namespace nmea
