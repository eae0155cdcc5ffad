// Process-wide settings that a test changes for one scope and gives back after.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "win32/clock_seam.h"
#include "win32/kernel_clock.h"
#include "win32/timedate.h"

// An environment variable (null: unset) for the object's life. The C library's
// idea of the time zone follows TZ at once.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = ::getenv(name)) m_old = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
    ::tzset();
  }
  ~ScopedEnv() {
    m_old ? ::setenv(m_name.c_str(), m_old->c_str(), 1) : ::unsetenv(m_name.c_str());
    ::tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// A UTC calendar time as the clock reader gives it.
inline timespec Utc(int year, int month, int day, int hour, int minute, int second, long ms = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timespec{timegm(&tm), ms * 1'000'000L};
}

// "Now", as the layer reads the clock, fixed for the object's life.
class ScopedNow {
 public:
  explicit ScopedNow(timespec now) : m_previous(platform::SetClockReader([now] { return now; })) {}
  ~ScopedNow() { platform::SetClockReader(m_previous); }
  ScopedNow(const ScopedNow&) = delete;
  ScopedNow& operator=(const ScopedNow&) = delete;

 private:
  platform::ClockReader m_previous;
};

// What timedated and the kernel say of the computer's clock, for the object's
// life (empty: no answer).
class ScopedTimeAnswers {
 public:
  ScopedTimeAnswers(std::optional<bool> ntp, std::optional<int> kernelStatus)
      : m_ntp(platform::SetTimedateNtpReader([ntp] { return ntp; })),
        m_status(platform::SetClockStatusReader([kernelStatus] { return kernelStatus; })) {}
  ~ScopedTimeAnswers() {
    platform::SetClockStatusReader(m_status);
    platform::SetTimedateNtpReader(m_ntp);
  }
  ScopedTimeAnswers(const ScopedTimeAnswers&) = delete;
  ScopedTimeAnswers& operator=(const ScopedTimeAnswers&) = delete;

 private:
  platform::TimedateNtpReader m_ntp;
  platform::ClockStatusReader m_status;
};
