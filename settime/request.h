// What horalink-settime may be asked, and how it answers. The caller (the
// platform layer) formats a request with StepArgument, SlewArgument or
// FrequencyArgument; the helper parses it with ParseRequest and ends with one
// of the exit statuses. Target is the one rule every change of the clock
// passes, in the helper and in a process that sets the clock itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace settime {

// The helper's exit statuses; the layer maps each to an errno.
enum ExitStatus : int {
  kSet = 0,           // the clock was stepped, the slew started or the frequency set
  kBadRequest = 2,    // not one request of the grammar below, or a step that would leave 2000-2099
  kRefused = 3,       // the system refused for want of the privilege (EPERM)
  kSystemError = 4,   // the request could not be recorded first, or the system refused otherwise
};

// A step must leave the clock in [kEarliest, kLatest): a clock set outside
// them is a fault, not a correction (certificates, logs and Kerberos all rest on it).
inline constexpr std::time_t kEarliest = 946684800;   // 2000-01-01T00:00:00Z
inline constexpr std::time_t kLatest = 4102444800;    // 2100-01-01T00:00:00Z
// No step larger than the span itself can land in it.
inline constexpr std::chrono::seconds kMaxStep{kLatest - kEarliest};
// A slew larger than this takes the kernel minutes to run; larger offsets are stepped.
inline constexpr std::chrono::microseconds kMaxSlew{500'000};
// The kernel's frequency is asked in thousandths of a ppm: fine enough to hold
// a clock to microseconds an hour, and an exact text both ways. Its own limit
// is 500 ppm either side; the rule keeps within it, so that no request is left
// for the kernel to cut short.
inline constexpr std::int64_t kMaxFrequencyMilliPpm = 500'000;

// The longest each wait of the helper may last. Together they bound how long
// it can take, and the caller waits longer than that (kCallerLimit), so that
// a change once made is reported by the helper's own status, never by the
// caller giving up on it.
inline constexpr std::chrono::milliseconds kNameLookupLimit{1000};  // the user's name (NSS, LDAP)
inline constexpr std::chrono::milliseconds kLockWait{3000};         // another change under way
inline constexpr std::chrono::milliseconds kLogSendLimit{2000};     // the log's connect and each record
// The connection to the log, the record of the request and the one of its outcome.
inline constexpr int kLogWaits = 3;
inline constexpr std::chrono::milliseconds kHelperWorstCase =
    kNameLookupLimit + kLockWait + kLogWaits * kLogSendLimit;
// Above the worst case by the time a loaded machine may take to start and
// end the helper.
inline constexpr std::chrono::milliseconds kCallerLimit = kHelperWorstCase + std::chrono::seconds{5};

struct Request {
  // kSet is the layer's own (the clock set to a time, as SetSystemTime asks);
  // the helper takes steps, slews and frequencies.
  enum class Kind { kStep, kSlew, kSet, kFrequency };
  Kind kind = Kind::kStep;
  // kStep: how far to move the clock from its own time when the step is made
  // (positive: forward). Relative, so that the time it takes to start the
  // helper never leaves the clock behind.
  std::chrono::nanoseconds offset{};
  std::chrono::microseconds delta{};  // kSlew: positive moves the clock forward
  timespec at{};                      // kSet: the time the clock is set to
  // kFrequency: the kernel's frequency for the clock, in thousandths of a ppm;
  // positive makes it run faster (the kernel's own sense of ADJ_FREQUENCY).
  std::int64_t frequencyMilliPpm = 0;
};

// The whole argument vector after the program name: exactly
//   step +SECONDS.NNNNNNNNN | -SECONDS.NNNNNNNNN   (decimal digits, nine after the point)
//   slew +MICROSECONDS | -MICROSECONDS
//   freq +PPM.NNN | -PPM.NNN                   (decimal digits, three after the point; at most 500.000)
// Anything else, extra arguments included, gives nothing.
std::optional<Request> ParseRequest(std::span<const char* const> args);

// The argument that follows "step" or "slew" for an offset. A step's offset
// must be within kMaxStep for the helper to take it.
std::string StepArgument(std::chrono::nanoseconds offset);
std::string SlewArgument(std::chrono::microseconds delta);
// "+20.000" for 20000 thousandths of a ppm; the sign always written.
std::string FrequencyArgument(std::int64_t milliPpm);

// `ppm` to the nearest thousandth of a ppm; nothing when it is not finite or
// beyond kMaxFrequencyMilliPpm either side.
std::optional<std::int64_t> FrequencyMilliPpm(double ppm);

// The time `at` moved by `offset`, added in seconds and nanoseconds apart;
// nothing when the seconds would overflow (a clock or an offset from outside
// may hold anything).
std::optional<timespec> Moved(const timespec& at, std::chrono::nanoseconds offset);

// The clock's time `at` moved by `offset`; nothing when that leaves [kEarliest, kLatest).
std::optional<timespec> StepTarget(const timespec& at, std::chrono::nanoseconds offset);

// The rule for every change of the clock: the time `request` leads to from
// the clock's time `now`, or nothing when it is refused. A step and a set must
// land in [kEarliest, kLatest); a slew must be within kMaxSlew and lead there
// too. A frequency must be within kMaxFrequencyMilliPpm either side; it moves
// the clock nowhere at once, so its time is `now` itself. Nothing is computed
// that could overflow.
std::optional<timespec> Target(const Request& request, const timespec& now);

}  // namespace settime
