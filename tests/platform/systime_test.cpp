// System time through the clock seam: the date and time read, the range check
// before any setting, what reaches the setter, refusals, and the real clock
// refused without CAP_SYS_TIME. Also Sleep.
#include "win32/systime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "real_clock.h"
#include "temp_dir.h"
#include "win32/clock_seam.h"
#include "win32/error.h"

// "2024-02-29 12:30:45.250", whatever the fields hold. SYSTEMTIME is in the
// global namespace, so its printer must be too for GoogleTest to find it.
static std::string Stamp(const SYSTEMTIME& t) {
  // The longest possible text fits: seven fields of five digits (65535) and six separators make 41
  // characters, plus the terminator. Nothing is checked or corrected, because the tables below
  // also hold impossible dates.
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

static void PrintTo(const SYSTEMTIME& t, std::ostream* os) { *os << Stamp(t); }

namespace {

// Puts the real reader and setter back whatever the test installed.
class ClockSeamScope {
 public:
  // An empty function stands for the real one, so every test starts from a known state even if
  // something was installed before it.
  ClockSeamScope() {
    platform::SetClockReader({});
    platform::SetClockSetter({});
    platform::SetClockStepper({});
  }
  ~ClockSeamScope() {
    platform::SetClockReader({});
    platform::SetClockSetter({});
    platform::SetClockStepper({});
    // The helper is reset only here, at the end; a test that sets one does so after the scope has
    // been created.
    platform::SetClockHelper({});
  }
  // A copy would reset the seam a second time when it was destroyed, possibly in the middle of a
  // test.
  ClockSeamScope(const ClockSeamScope&) = delete;
  ClockSeamScope& operator=(const ClockSeamScope&) = delete;
};

// A setter that records what it was given and answers with `answer` (an errno or 0).
struct RecordingSetter {
  std::vector<timespec> calls;
  // Read at the moment of each call, so it may be changed before or after Install.
  int answer = 0;
  void Install() {
    // The function keeps a pointer to this recorder, so the recorder must not be moved, copied
    // elsewhere or destroyed while the clock can still be set through it.
    platform::SetClockSetter([this](const timespec& when) {
      calls.push_back(when);
      return answer;
    });
  }
};

// Takes any values, since the refusal tables need impossible ones, and leaves wDayOfWeek at 0.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

// ---- reading ----

struct ReadCase {
  time_t seconds;
  // Counts forward from seconds even before 1970, so it is never negative: one nanosecond before
  // the epoch is -1 s and 999999999 ns.
  long nanoseconds;
  SYSTEMTIME expected;  // wDayOfWeek: 0 is Sunday
};

SYSTEMTIME WithDay(SYSTEMTIME t, WORD dayOfWeek) {
  // Works on its own copy and returns it, so it can wrap Time() inside a table row.
  t.wDayOfWeek = dayOfWeek;
  return t;
}

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.seconds << " s " << c.nanoseconds << " ns -> " << Stamp(c.expected) << ", day "
      << c.expected.wDayOfWeek;
}

class SystemTimeRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SystemTimeRead, IsTheSeamsTimeInUtc) {
  ClockSeamScope scope;
  const ReadCase c = GetParam();
  // Captures the case by value, so the installed reader does not depend on a local of this test.
  platform::SetClockReader([c] { return timespec{c.seconds, c.nanoseconds}; });
  SYSTEMTIME got{};
  GetSystemTime(&got);
  EXPECT_EQ(got.wYear, c.expected.wYear);
  EXPECT_EQ(got.wMonth, c.expected.wMonth);
  EXPECT_EQ(got.wDay, c.expected.wDay);
  EXPECT_EQ(got.wDayOfWeek, c.expected.wDayOfWeek);
  EXPECT_EQ(got.wHour, c.expected.wHour);
  EXPECT_EQ(got.wMinute, c.expected.wMinute);
  EXPECT_EQ(got.wSecond, c.expected.wSecond);
  // Fractions are cut off, not rounded: 123456789 ns reads as 123 ms, and 999999999 ns as 999 ms
  // without carrying into the next second.
  EXPECT_EQ(got.wMilliseconds, c.expected.wMilliseconds);
}

// The instants sit on edges: the epoch and the moment before it, the leap days of 2000 and 2024,
// the first second beyond a signed 32-bit count (2147483648), the end of February in 2100, which
// is no leap year, and the last second of 9999.
INSTANTIATE_TEST_SUITE_P(
    Instants, SystemTimeRead,
    ::testing::Values(
        ReadCase{0, 0, WithDay(Time(1970, 1, 1, 0, 0, 0, 0), 4)},
        ReadCase{-1, 999999999, WithDay(Time(1969, 12, 31, 23, 59, 59, 999), 3)},
        ReadCase{951782400, 0, WithDay(Time(2000, 2, 29, 0, 0, 0, 0), 2)},
        ReadCase{1700000000, 123456789, WithDay(Time(2023, 11, 14, 22, 13, 20, 123), 2)},
        ReadCase{1709251199, 0, WithDay(Time(2024, 2, 29, 23, 59, 59, 0), 4)},
        ReadCase{2147483648, 0, WithDay(Time(2038, 1, 19, 3, 14, 8, 0), 2)},
        ReadCase{4107542399, 0, WithDay(Time(2100, 2, 28, 23, 59, 59, 0), 0)},
        ReadCase{253402300799, 0, WithDay(Time(9999, 12, 31, 23, 59, 59, 0), 5)}),
    [](const ::testing::TestParamInfo<ReadCase>& c) {
      return case_names::FromText(Stamp(c.param.expected));
    });

// ---- setting ----

class SystemTimeRefused : public ::testing::TestWithParam<SYSTEMTIME> {};

TEST_P(SystemTimeRefused, NeverReachesTheClock) {
  ClockSeamScope scope;
  RecordingSetter setter;
  // This recorder would answer 0, so a time that slipped through the check would make
  // SetSystemTime succeed as well as leave an entry in calls.
  setter.Install();
  const SYSTEMTIME t = GetParam();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SetSystemTime(&t));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(setter.calls.empty());
}

// The first rows break one field each, or the length of a month: 29 February is missing in 2023
// and, by the century rule, in 1900. Second 60 is refused, so leap seconds cannot be set. The last
// rows are real dates on either side of the permitted years, 2000 to 2099, whose first and last
// moments SystemTimeSet accepts.
INSTANTIATE_TEST_SUITE_P(
    Fields, SystemTimeRefused,
    ::testing::Values(Time(2024, 1, 1, 24, 0, 0, 0), Time(2024, 1, 1, 0, 60, 0, 0),
                      Time(2024, 1, 1, 0, 0, 60, 0), Time(2024, 1, 1, 0, 0, 0, 1000),
                      Time(2024, 0, 1, 0, 0, 0, 0), Time(2024, 13, 1, 0, 0, 0, 0),
                      Time(2024, 1, 0, 0, 0, 0, 0), Time(2024, 1, 32, 0, 0, 0, 0),
                      Time(2024, 4, 31, 0, 0, 0, 0), Time(2023, 2, 29, 0, 0, 0, 0),
                      Time(1900, 2, 29, 0, 0, 0, 0), Time(2024, 2, 30, 0, 0, 0, 0),
                      Time(1600, 12, 31, 23, 59, 59, 999), Time(30828, 1, 1, 0, 0, 0, 0),
                      Time(65535, 65535, 65535, 65535, 65535, 65535, 65535),
                      // Whole times, but out of the years the clock may be set to.
                      Time(1970, 1, 1, 0, 0, 0, 0), Time(1999, 12, 31, 23, 59, 59, 999),
                      Time(2100, 1, 1, 0, 0, 0, 0), Time(2150, 12, 17, 0, 0, 0, 0),
                      Time(1601, 1, 1, 0, 0, 0, 0), Time(30827, 12, 31, 23, 59, 59, 999)),
    [](const ::testing::TestParamInfo<SYSTEMTIME>& c) {
      return case_names::FromText(Stamp(c.param));
    });

TEST(SystemTime, NullIsRefused) {
  ClockSeamScope scope;
  RecordingSetter setter;
  setter.Install();
  EXPECT_FALSE(SetSystemTime(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(setter.calls.empty());
}

struct SetCase {
  SYSTEMTIME time;
  // The expected instant in seconds since 1970, in UTC; the milliseconds of time go into
  // nanoseconds.
  time_t seconds;
  long nanoseconds;
};

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << Stamp(c.time) << " -> " << c.seconds << " s " << c.nanoseconds << " ns";
}

class SystemTimeSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(SystemTimeSet, HandsTheSetterTheInstant) {
  ClockSeamScope scope;
  RecordingSetter setter;
  setter.Install();
  const SetCase c = GetParam();
  ASSERT_TRUE(SetSystemTime(&c.time));
  // One request must reach the setter exactly once; this also guards the index used below.
  ASSERT_EQ(setter.calls.size(), 1u);
  EXPECT_EQ(setter.calls[0].tv_sec, c.seconds);
  EXPECT_EQ(setter.calls[0].tv_nsec, c.nanoseconds);
}

// For 2024-02-29 12:30:45.250 midnight is 1709164800, the time of day adds 43200 + 1800 + 45 =
// 45045, and the sum is 1709209845. The 250 ms become 250000000 ns.
INSTANTIATE_TEST_SUITE_P(
    Instants, SystemTimeSet,
    ::testing::Values(SetCase{Time(2000, 1, 1, 0, 0, 0, 0), 946684800, 0},
                      SetCase{Time(2000, 3, 1, 0, 0, 0, 0), 951868800, 0},
                      SetCase{Time(2024, 2, 29, 12, 30, 45, 250), 1709209845, 250000000},
                      SetCase{Time(2038, 1, 19, 3, 14, 8, 0), 2147483648, 0},
                      SetCase{Time(2099, 12, 31, 23, 59, 59, 999), 4102444799, 999000000}),
    [](const ::testing::TestParamInfo<SetCase>& c) {
      return case_names::FromText(Stamp(c.param.time));
    });

TEST(SystemTime, DayOfWeekIsIgnored) {
  ClockSeamScope scope;
  RecordingSetter setter;
  setter.Install();
  SYSTEMTIME t = Time(2024, 2, 29, 0, 0, 0, 0);
  // No weekday has this number, so the call can succeed only if the field is left out of the
  // check, and the instant must still be that day's midnight.
  t.wDayOfWeek = 77;
  ASSERT_TRUE(SetSystemTime(&t));
  ASSERT_EQ(setter.calls.size(), 1u);
  EXPECT_EQ(setter.calls[0].tv_sec, 1709164800);
}

struct RefusalCase {
  int err;
  DWORD code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << case_names::ErrnoName(c.err) << " -> " << c.code;
}

class SystemTimeSetterRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SystemTimeSetterRefuses, GivesZeroAndTheMappedCode) {
  ClockSeamScope scope;
  RecordingSetter setter;
  setter.answer = GetParam().err;
  setter.Install();
  const SYSTEMTIME t = Time(2024, 6, 1, 12, 0, 0, 0);
  EXPECT_FALSE(SetSystemTime(&t));
  EXPECT_EQ(GetLastError(), GetParam().code);
  // The setter was reached, so the code comes from its answer and not from the range check, and a
  // refusal is not tried again.
  EXPECT_EQ(setter.calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Errors, SystemTimeSetterRefuses,
                         ::testing::Values(RefusalCase{EPERM, ERROR_PRIVILEGE_NOT_HELD},
                                           RefusalCase{EINVAL, ERROR_INVALID_PARAMETER}),
                         [](const ::testing::TestParamInfo<RefusalCase>& c) {
                           return case_names::ErrnoName(c.param.err);
                         });

// The kernel refuses the call, then the helper beside this program, which it
// runs as the fallback: neither holds the capability here.
// The kernel refuses the call in this process, then in the real helper it
// falls back on. The helper runs with the recorder in front of it only to
// stand in for the system log (none need run here); its clock calls reach
// the kernel.
TEST(SystemTime, TheRealClockRefusesWithoutTheCapability) {
  // With the capability the calls below would really change the machine's clock, so the test runs
  // only where they must fail.
  if (MayTouchTheRealClock()) {
    GTEST_SKIP() << kHoldsTheClock;
  }
#ifndef HORALINK_SETTIME_RECORDER
  GTEST_SKIP() << "no recorder in this build";
#else
  const char* binDir = std::getenv("HORALINK_BIN_DIR");
  if (binDir == nullptr) GTEST_SKIP() << "HORALINK_BIN_DIR is not set (ctest sets it)";
  ClockSeamScope scope;  // the real reader, setter and stepper
  TempDir dir;
  const std::string helper = dir.File("helper");
  // The script confines LD_PRELOAD to the helper, and "$@" hands its arguments on unchanged.
  // AddressSanitizer normally insists on being loaded first, which a preloaded library prevents,
  // so that check is turned off. The temporary stream is closed at the end of the statement, so
  // the script is complete before it is made executable and run.
  std::ofstream(helper) << "#!/bin/sh\nexec /usr/bin/env LD_PRELOAD=" << HORALINK_SETTIME_RECORDER
                        << " HORALINK_SETTIME_KERNEL=1 ASAN_OPTIONS=verify_asan_link_order=0 " << binDir
                        << "/horalink-settime \"$@\"\n";
  ::chmod(helper.c_str(), 0700);
  platform::SetClockHelper({helper, std::chrono::seconds{20}});
  SYSTEMTIME now{};
  GetSystemTime(&now);  // should it ever pass, it would set the time it already is
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SetSystemTime(&now));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  // A step of zero, so here too success would leave the clock where it is.
  EXPECT_FALSE(StepSystemTime(0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  // The line appears once for each of the two calls, which shows that both went on to the helper
  // after the kernel's refusal.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "horalink-settime: the clock was not set: Operation not permitted\n"
            "horalink-settime: the clock was not set: Operation not permitted\n");
#endif
}

TEST(ClockSeam, ReplacingGivesBackThePrevious) {
  ClockSeamScope scope;
  // The scope has just cleared the seam, so the previous reader handed back is empty and tests as
  // false.
  EXPECT_FALSE(platform::SetClockReader([] { return timespec{1, 0}; }));
  const platform::ClockReader first = platform::SetClockReader([] { return timespec{2, 0}; });
  ASSERT_TRUE(first);
  // The replaced reader still works when called directly, while ReadClock already uses its
  // successor.
  EXPECT_EQ(first().tv_sec, 1);
  EXPECT_EQ(platform::ReadClock().tv_sec, 2);

  EXPECT_FALSE(platform::SetClockSetter([](const timespec&) { return EPERM; }));
  // The setter's errno comes back unchanged here; only SetSystemTime turns it into a platform
  // error code.
  EXPECT_EQ(platform::SetClock(timespec{1700000000, 0}), EPERM);
  EXPECT_TRUE(platform::SetClockSetter({}));
}

// ---- Sleep ----

volatile sig_atomic_t g_alarms = 0;

TEST(SystemTimeSleep, LastsAtLeastItsTimeEvenWhenASignalArrives) {
  g_alarms = 0;
  struct sigaction action {};
  // A handler may do very little, and writing a volatile sig_atomic_t is allowed. The lambda
  // captures nothing, so it converts to the plain function pointer that sigaction needs.
  action.sa_handler = [](int) { g_alarms = g_alarms + 1; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the pause sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  // 5000 microseconds put the signal well inside the 40 ms sleep. The interval stays zero, so the
  // timer fires once.
  timer.it_value.tv_usec = 5000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

  // The steady clock is not moved by changes to the system time, so the difference is the time
  // that really passed.
  const auto start = std::chrono::steady_clock::now();
  Sleep(40);
  const auto slept = std::chrono::steady_clock::now() - start;

  // The timer is stopped before the old handler returns, because a late SIGALRM under the default
  // action would end the test program.
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(g_alarms, 1);
  // Only the lower bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE(slept, std::chrono::milliseconds(40));
}

}  // namespace
