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
#include <string_view>
#include <vector>

namespace nmea {

// Bursts further than this from the others' consensus are not trusted.
inline constexpr std::int64_t kBurstAgreementNs = 50'000'000;

// Reads what has arrived on the port into `buffer` (at most `count` bytes;
// `count` becomes the number read), waiting up to `waitMs` for the first byte.
// False when the port failed (it has gone); 0 bytes: nothing arrived in time.
using PortReader = std::function<bool(char* buffer, std::size_t& count, std::uint32_t waitMs)>;

enum class Heard { Sentence, Nothing, PortFailed };

// Listens for up to `windowMs`: Sentence as soon as a whole line that
// RecogniseSentence takes arrives (a receiver sends one at least every
// second), else Nothing.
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
  // Whether the line has kept whole seconds: edges to be trusted.
  virtual bool Steady() const = 0;
  // When the second began (raw clock) that a burst whose first byte came at
  // `firstByteRaw` names: the pulse's trusted edge that precedes that byte by
  // about the receiver's delay. Empty when none agrees with the burst.
  virtual std::optional<std::int64_t> SecondBefore(std::int64_t firstByteRaw) const = 0;
};

// Said when a steady pulse marks none of the bursts: with the pulse required
// the reading fails with it, otherwise the bursts alone time the reading.
inline constexpr const char* kPulseDisagrees = "The pulse per second disagrees with the receiver's sentences.\n";

struct ReceiverSettings {
  std::int64_t delayNs = 0;  // [Clock] NmeaDelay
  // How far `delayNs` may be from the receiver's true delay: 0 once it is set
  // or measured. A reading timed by the bursts adds it to its bound.
  std::int64_t delayUncertaintyNs = 0;
  // The pulse, when the port's line is watched; with one, bursts it marks are
  // timed by it alone, and with `pulseRequired` a reading without it fails.
  PulseSource* pulse = nullptr;
  bool pulseRequired = false;
  int bursts = 1;            // bursts to read (never fewer than kAgreeingBursts); at least half must be good
  std::int64_t earliestDay;  // no date before this (days since 1970): the build date
  ReceiverSettings();
};

struct ReceiverReading {
  timespec systemTime{};           // the computer's clock at the moment the reading is for
  std::int64_t offsetNs = 0;       // the receiver's UTC minus the computer's then:
                                   // positive when the computer is behind
  std::int64_t uncertaintyNs = 0;  // the offset lies within offsetNs +- this: every
                                   // burst used, and the delay's own uncertainty
  std::int64_t utcNs = 0;          // the receiver's time at that moment, ns since 1970
  int bursts = 0;                  // bursts heard in full
  int goodBursts = 0;              // bursts used
  int droppedBursts = 0;           // good bursts left out: their neighbours did not
                                   // confirm them, or they strayed from the rest
  bool pulsed = false;             // timed by the pulse per second
  bool pulseDisagreed = false;     // a steady pulse marked none of the bursts: not used
  int rolloverSteps = 0;           // 1024-week steps the receiver's date was corrected by
};

// A good burst's timing, as measuring the receiver's delay needs it: the
// second the burst names, and the computer's clock at its first byte.
struct BurstStamp {
  std::int64_t utcNs = 0;  // ns since 1970
  timespec firstByte{};
};

// Reads bursts from a port just opened, whose input has been discarded, until
// `settings.bursts` good ones (at least kAgreeingBursts in a run, one second
// apart: burst_agreement.h) arrived or their time (a second each, and three
// more) is up. True with a reading; otherwise `status` says why there is none
// in words a person understands ("The GPS receiver has no fix.\n").
// `stamps`, when given, receives each good burst's stamp in the order heard,
// those that disagree with the rest included, whatever the outcome.
bool ReadReceiver(const PortReader& read, const ReceiverSettings& settings,
                  ReceiverReading& reading, std::string& status,
                  std::vector<BurstStamp>* stamps = nullptr);

// True for each of the texts ReadReceiver gives when it has no reading.
bool IsReceiverFailure(std::string_view status);

// The note for a reading whose date was corrected; empty for none.
std::string RolloverNote(int steps);

}  // namespace nmea
