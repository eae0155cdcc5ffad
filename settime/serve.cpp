/*
 * Carries out one checked change of the clock through the callbacks in System and words the
 * records and errors about it. Serve hands over to Carry, which takes the lock, reads the clock,
 * asks Target, records the request, calls Change and records the outcome. That order is what the
 * code rests on: each step that fails ends the run before the clock is touched, up to Change
 * itself. RecordUsageError is a path apart, for arguments that never became a Request, and takes
 * no lock.
 */
#include "settime/serve.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace settime {
namespace {

// gmtime_r gives null when the year does not fit its field; the "?" lets the record go out all the
// same.
std::string Utc(const timespec& t) {
  std::tm parts{};
  if (gmtime_r(&t.tv_sec, &parts) == nullptr) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, t.tv_nsec);
  return text;
}

std::string Microseconds(long long count) {
  char text[32];
  std::snprintf(text, sizeof text, "%+lld us", count);
  return text;
}

std::string Seconds(std::chrono::nanoseconds offset) { return StepArgument(offset) + " s"; }

std::string Ppm(std::int64_t milliPpm) { return FrequencyArgument(milliPpm) + " ppm"; }

// The uid is written beside the name, so the record still tells who asked when the name is empty.
std::string Who(const System& system) {
  return "user " + (system.userName.empty() ? std::string("?") : system.userName) + " (uid " +
         std::to_string(system.uid) + ")";
}

// Only EPERM has a status of its own; the exact errno still reaches the caller of Serve through
// `cause`.
ExitStatus StatusOf(int err) { return err == EPERM ? kRefused : kSystemError; }

// The record of the request goes out before the clock is touched: a change
// that the log has not taken is one this helper must not make.
bool RecordFirst(const System& system, const std::string& message, const char* notDone,
                 std::string& error) {
  const int err = system.log(LOG_NOTICE, message);
  if (err == 0) return true;
  error = std::string(notDone) + ": the system log did not take the record of the request (" +
          std::strerror(err) + "), and no change is made unrecorded";
  return false;
}

// What each kind of request is called in the records and messages.
struct Words {
  const char* ask;       // "step the clock by +1.000000000 s"
  const char* asks;      // "steps the clock by +1.000000000 s"
  const char* did;       // "stepped ..."
  const char* couldNot;  // "could not step ..."
  // Followed by ": " and the cause, not by the amount, so it ends without the space the four
  // phrases above have.
  const char* notDone;   // "the clock was not set"
  std::string amount;
};

// A step leaves the switch for the return below it, so every path returns a full set of words.
Words WordsFor(const Request& request) {
  switch (request.kind) {
    case Request::Kind::kSlew:
      return {"slew the clock by ", "slews the clock by ", "slewed the clock by ", "could not slew the clock by ",
              "the clock was not slewed", Microseconds(request.delta.count())};
    case Request::Kind::kSet:
      return {"set the clock to ", "sets the clock to ", "set the clock to ", "could not set the clock to ", "the clock was not set",
              Utc(request.at)};
    case Request::Kind::kFrequency:
      return {"set the clock's frequency to ", "sets the clock's frequency to ", "set the clock's frequency to ",
              "could not set the clock's frequency to ", "the clock's frequency was not set",
              Ppm(request.frequencyMilliPpm)};
    case Request::Kind::kStep:
      break;
  }
  return {"step the clock by ", "steps the clock by ", "stepped the clock by ", "could not step the clock by ", "the clock was not set",
          Seconds(request.offset)};
}

// The limits are plain text here and again in Carry: a change of kMaxSlew, kMaxFrequencyMilliPpm,
// kEarliest or kLatest has to be made in both places by hand.
std::string Refusal(const Request& request, const timespec& before) {
  switch (request.kind) {
    case Request::Kind::kSlew:
      return "a slew by " + Microseconds(request.delta.count()) + " from " + Utc(before) +
             " is beyond 500000 us or would leave the years 2000 to 2099";
    case Request::Kind::kSet:
      return "the time " + Utc(request.at) + " is outside the years 2000 to 2099";
    case Request::Kind::kFrequency:
      return "a frequency of " + Ppm(request.frequencyMilliPpm) + " is beyond 500.000 ppm either side";
    case Request::Kind::kStep:
      break;
  }
  return "a step by " + Seconds(request.offset) + " from " + Utc(before) + " would leave the years 2000 to 2099";
}

// What a change replaced, for the record of its outcome.
struct Replaced {
  long long slewLeft = 0;                // us of a slew still to run
  std::optional<double> frequencyPpm;    // the kernel's frequency before
};

// The one call the request asks for: 0 or an errno value.
int Change(const Request& request, const System& system, Replaced& replaced) {
  switch (request.kind) {
    case Request::Kind::kSlew: {
      timeval change{};
      // Both parts keep the sign, as division truncates toward zero: -250000 us gives 0 s and
      // -250000 us. The slew left over is joined again from its two parts in the same way.
      change.tv_sec = static_cast<time_t>(request.delta.count() / 1'000'000);
      change.tv_usec = static_cast<suseconds_t>(request.delta.count() % 1'000'000);
      timeval left{};
      const int err = system.slew(change, left);
      replaced.slewLeft = static_cast<long long>(left.tv_sec) * 1'000'000 + left.tv_usec;
      return err;
    }
    case Request::Kind::kSet:
      // Calling an empty std::function throws, so a missing callback becomes EINVAL. The callbacks
      // now, step, slew and log are called without such a test and must be filled in.
      return system.set ? system.set(request.at) : EINVAL;
    case Request::Kind::kFrequency:
      if (!system.frequency) return EINVAL;
      // Read before the change, since afterwards the kernel would give the new frequency.
      if (system.frequencyNow) replaced.frequencyPpm = system.frequencyNow();
      return system.frequency(request.frequencyMilliPpm);
    case Request::Kind::kStep:
      break;
  }
  return system.step(request.offset);
}

ExitStatus Carry(const Request& request, const System& system, std::string& error, int& cause) {
  const Words words = WordsFor(request);
  std::string lockError;
  const std::optional<ClockLock> lock =
      ClockLock::Take(system.lockPath, system.lockFallback, system.lockWait, lockError);
  if (!lock) {
    error = std::string(words.notDone) + ": " + lockError;
    system.log(LOG_WARNING, Who(system) + " could not change the clock: " + lockError + "; nothing was changed");
    // Take reports its failure as text only, so one errno stands for every way of not getting the
    // lock.
    cause = EACCES;
    return kSystemError;
  }
  const timespec before = system.now();
  // Only whether there is a target matters here. The time itself is dropped, because Change passes
  // on the request and a step is made relative to the clock's own time at that moment.
  if (!Target(request, before)) {
    error = std::string(words.notDone) + ": " + Refusal(request, before);
    const char* why = request.kind == Request::Kind::kSlew        ? ", beyond 500000 us or out of the years 2000 to 2099"
                      : request.kind == Request::Kind::kFrequency ? ", beyond 500.000 ppm"
                                                                  : ", out of the years 2000 to 2099";
    system.log(LOG_WARNING, Who(system) + " asked to " + words.ask + words.amount + why +
                                ": refused; the time was " + Utc(before));
    cause = EINVAL;
    return kBadRequest;
  }
  if (!RecordFirst(system, Who(system) + " " + words.asks + words.amount + ": the time before is " + Utc(before),
                   words.notDone, error)) {
    cause = EACCES;
    return kSystemError;
  }
  Replaced replaced;
  const int err = Change(request, system, replaced);
  // Read before anything is logged, so that the wait for the log is not counted in it. After a
  // slew it is close to `before`, as the kernel spreads the slew over time.
  const timespec after = system.now();
  if (err != 0) {
    error = std::string(words.notDone) + ": " + std::strerror(err);
    // The result of this record is ignored: the status has to tell what became of the change, not
    // of the log.
    system.log(LOG_WARNING, Who(system) + " " + words.couldNot + words.amount + " (" + std::strerror(err) +
                                "); the time was " + Utc(before));
    cause = err;
    return StatusOf(err);
  }
  if (system.made) system.made();
  std::string still;
  if (request.kind == Request::Kind::kSlew) {
    // Written for each slew, so "+0 us" says that no earlier one was under way.
    still = " (replacing " + Microseconds(replaced.slewLeft) + " still to run)";
  } else if (request.kind == Request::Kind::kFrequency && replaced.frequencyPpm) {
    char was[48];
    std::snprintf(was, sizeof was, " (it was %+.3f ppm)", *replaced.frequencyPpm);
    still = was;
  }
  // A failure to send this record is ignored too: the clock has already been changed, and an error
  // status would say that it was not.
  system.log(LOG_NOTICE, Who(system) + " " + words.did + words.amount + still + ": before " + Utc(before) +
                             ", after " + Utc(after));
  cause = 0;
  return kSet;
}

// An argument as the log shows it: quoted, cut short, every byte outside
// printable ASCII as \xNN, so that no caller can forge a line of the record.
std::string Quoted(const char* arg) {
  constexpr std::size_t kShown = 64;
  if (arg == nullptr) return "(null)";
  std::string text = "\"";
  std::size_t i = 0;
  // The loop ends at the terminator or after 64 other bytes, so arg[i] can still be read below to
  // tell whether the argument was cut.
  for (; arg[i] != '\0' && i < kShown; ++i) {
    // Where char is signed, a byte such as 0xe9 would be negative and print as ffffffe9.
    const unsigned char c = static_cast<unsigned char>(arg[i]);
    // The quote and the backslash are escaped too, so an argument can imitate neither the closing
    // quote nor an escape: a newline shows as \x0a, a quote as \x22.
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  text += '"';
  if (arg[i] != '\0') text += "...";
  return text;
}

}  // namespace

// On success `cause` receives 0 and `error` is left as it was, so the status has to be looked at
// first.
ExitStatus Serve(const Request& request, const System& system, std::string& error, int* cause) {
  int err = 0;
  const ExitStatus status = Carry(request, system, error, err);
  if (cause != nullptr) *cause = err;
  return status;
}

void RecordUsageError(std::span<const char* const> args, const System& system) {
  constexpr std::size_t kShown = 4;
  std::string shown;
  // Bounds the record whatever is passed: a byte takes at most four characters, so an argument
  // takes at most 256 plus its quotes and dots, and at most four are shown. The count in the
  // message is still the full one.
  for (std::size_t i = 0; i < args.size() && i < kShown; ++i) shown += " " + Quoted(args[i]);
  if (args.size() > kShown) shown += " ...";
  system.log(LOG_INFO, Who(system) + " made no valid request (" + std::to_string(args.size()) +
                           " arguments" + (shown.empty() ? std::string() : ":" + shown) +
                           "); nothing was changed");
}

}  // namespace settime
