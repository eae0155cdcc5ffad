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

std::string Who(const System& system) {
  return "user " + (system.userName.empty() ? std::string("?") : system.userName) + " (uid " +
         std::to_string(system.uid) + ")";
}

ExitStatus StatusOf(int err) { return err == EPERM ? kRefused : kSystemError; }

ExitStatus Step(const timespec& when, const System& system, std::string& error) {
  const timespec before = system.now();
  const int err = system.step(when);
  const timespec after = system.now();
  if (err != 0) {
    error = std::string("the clock was not set: ") + std::strerror(err);
    system.log(LOG_WARNING, Who(system) + " could not step the clock to " + Utc(when) + " (" +
                                std::strerror(err) + "); the time was " + Utc(before));
    return StatusOf(err);
  }
  system.log(LOG_NOTICE, Who(system) + " stepped the clock: before " + Utc(before) + ", after " +
                             Utc(after));
  return kSet;
}

ExitStatus Slew(std::chrono::microseconds delta, const System& system, std::string& error) {
  timeval change{};
  change.tv_sec = static_cast<time_t>(delta.count() / 1'000'000);
  change.tv_usec = static_cast<suseconds_t>(delta.count() % 1'000'000);
  timeval left{};
  const timespec before = system.now();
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

}  // namespace

ExitStatus Serve(const Request& request, const System& system, std::string& error) {
  return request.kind == Request::Kind::kStep ? Step(request.when, system, error)
                                              : Slew(request.delta, system, error);
}

}  // namespace settime
