#include "settime/serve.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace settime {
namespace {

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

std::string Who(const System& system) {
  return "user " + (system.userName.empty() ? std::string("?") : system.userName) + " (uid " +
         std::to_string(system.uid) + ")";
}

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

ExitStatus Step(std::chrono::nanoseconds offset, const System& system, std::string& error) {
  const timespec before = system.now();
  if (!StepTarget(before, offset)) {
    error = "the clock was not set: a step by " + Seconds(offset) + " from " + Utc(before) +
            " would leave the years 2000 to 2099";
    system.log(LOG_WARNING, Who(system) + " asked to step the clock by " + Seconds(offset) +
                                ", out of the years 2000 to 2099: refused; the time was " + Utc(before));
    return kBadRequest;
  }
  if (!RecordFirst(system,
                   Who(system) + " steps the clock by " + Seconds(offset) + ": the time before is " +
                       Utc(before),
                   "the clock was not set", error)) {
    return kSystemError;
  }
  const int err = system.step(offset);
  const timespec after = system.now();
  if (err != 0) {
    error = std::string("the clock was not set: ") + std::strerror(err);
    system.log(LOG_WARNING, Who(system) + " could not step the clock by " + Seconds(offset) + " (" +
                                std::strerror(err) + "); the time was " + Utc(before));
    return StatusOf(err);
  }
  system.log(LOG_NOTICE, Who(system) + " stepped the clock by " + Seconds(offset) + ": before " +
                             Utc(before) + ", after " + Utc(after));
  return kSet;
}

ExitStatus Slew(std::chrono::microseconds delta, const System& system, std::string& error) {
  timeval change{};
  change.tv_sec = static_cast<time_t>(delta.count() / 1'000'000);
  change.tv_usec = static_cast<suseconds_t>(delta.count() % 1'000'000);
  timeval left{};
  const timespec before = system.now();
  if (!RecordFirst(system,
                   Who(system) + " slews the clock by " + Microseconds(delta.count()) +
                       ": the time before is " + Utc(before),
                   "the clock was not slewed", error)) {
    return kSystemError;
  }
  const int err = system.slew(change, left);
  const timespec after = system.now();
  if (err != 0) {
    error = std::string("the clock was not slewed: ") + std::strerror(err);
    system.log(LOG_WARNING, Who(system) + " could not slew the clock by " +
                                Microseconds(delta.count()) + " (" + std::strerror(err) +
                                "); the time was " + Utc(before));
    return StatusOf(err);
  }
  const long long replaced = static_cast<long long>(left.tv_sec) * 1'000'000 + left.tv_usec;
  system.log(LOG_NOTICE, Who(system) + " slewed the clock by " + Microseconds(delta.count()) +
                             " (replacing " + Microseconds(replaced) + " still to run): before " +
                             Utc(before) + ", after " + Utc(after));
  return kSet;
}

// An argument as the log shows it: quoted, cut short, every byte outside
// printable ASCII as \xNN, so that no caller can forge a line of the record.
std::string Quoted(const char* arg) {
  constexpr std::size_t kShown = 64;
  if (arg == nullptr) return "(null)";
  std::string text = "\"";
  std::size_t i = 0;
  for (; arg[i] != '\0' && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(arg[i]);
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

ExitStatus Serve(const Request& request, const System& system, std::string& error) {
  return request.kind == Request::Kind::kStep ? Step(request.offset, system, error)
                                              : Slew(request.delta, system, error);
}

void RecordUsageError(std::span<const char* const> args, const System& system) {
  constexpr std::size_t kShown = 4;
  std::string shown;
  for (std::size_t i = 0; i < args.size() && i < kShown; ++i) shown += " " + Quoted(args[i]);
  if (args.size() > kShown) shown += " ...";
  system.log(LOG_INFO, Who(system) + " made no valid request (" + std::to_string(args.size()) +
                           " arguments" + (shown.empty() ? std::string() : ":" + shown) +
                           "); nothing was changed");
}

}  // namespace settime
