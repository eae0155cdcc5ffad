// The clock moved by an offset from its own time (a step or a slew) through
// the clock seam, and the kernel's synchronisation status behind its reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <syslog.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "scoped.h"
#include "settime/serve.h"
#include "temp_dir.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/kernel_clock.h"
#include "win32/systime.h"

namespace {

// Checks that clock steps, slews and absolute sets reach the platform's calls with the right
// value, are refused outside their limits and are recorded beforehand. The fixtures put recording
// callbacks in place of those calls and pin the present time, so expected values can be worked out
// by hand. Tests set `answer_` or `logAnswer_` before a call and read the recorded vectors after
// it. Another group starts this program again as a child behind a preloaded recorder and reads
// back the files it leaves. The last tests swap in a kernel status and watch the raw clock
// advance.
constexpr std::int64_t kMs = 1'000'000;

// The clock reads `now`; the setter and the slewer record what they are
// given and answer `answer`; the real ones come back at the end.
class ClockMoveTest : public ::testing::Test {
 protected:
  // No stepper is installed here, so a step in these tests arrives at the setter as an absolute
  // time. Tests that want the relative path install a stepper themselves.
  void SetUp() override {
    platform::SetClockSetter([this](const timespec& when) {
      steps_.push_back(when);
      return answer_;
    });
    platform::SetClockSlewer([this](std::chrono::microseconds delta) {
      slews_.push_back(delta.count());
      return answer_;
    });
  }
  // The callbacks hold `this`, so they must be gone before the fixture is destroyed. The stepper
  // is cleared too, because some tests install one.
  void TearDown() override {
    platform::SetClockSetter({});
    platform::SetClockStepper({});
    platform::SetClockSlewer({});
  }

  // A tenth of a second before the end of a leap day: an offset of 100 ms or more carries into 1
  // March.
  ScopedNow now_{Utc(2024, 2, 29, 23, 59, 59, 900)};
  ScopedEnv dryRun_{"HORALINK_DRY_RUN", nullptr};
  std::vector<timespec> steps_;
  std::vector<long long> slews_;
  // Read by the callbacks at the moment they are called, so a test can change it between calls.
  // Zero means success, anything else is an errno value.
  int answer_ = 0;
};

struct StepCase {
  std::int64_t offsetNs;
  const char* timeSet;  // "HH:MM:SS.mmm" on day `day`
  WORD day;
};

std::string Clock(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

TEST_F(ClockMoveTest, AStepSetsTheClocksOwnTimePlusTheOffset) {
  // The first case ends at 59.900 + 3.123000456 s, which is 00:00:03.023000456 on 1 March. The
  // setter must get the 456 ns, while SYSTEMTIME stops at milliseconds. One nanosecond back gives
  // 59.899999999, shown as .899: the milliseconds are cut off, not rounded.
  const StepCase cases[] = {
      {3123 * kMs + 456, "00:00:03.023", 1},  // into the next day
      {-250 * kMs, "23:59:59.650", 29},
      {-1, "23:59:59.899", 29},  // one nanosecond back
  };
  const timespec base = Utc(2024, 2, 29, 23, 59, 59, 900);
  for (const StepCase& c : cases) {
    steps_.clear();
    SYSTEMTIME timeSet{};
    ASSERT_TRUE(StepSystemTime(c.offsetNs, &timeSet)) << c.offsetNs;
    ASSERT_EQ(steps_.size(), 1u);
    // Seconds and nanoseconds are joined into one count, so the comparison holds whichever side of
    // a second the result falls on.
    const std::int64_t got = std::int64_t{steps_[0].tv_sec} * 1'000'000'000 + steps_[0].tv_nsec;
    EXPECT_EQ(got, std::int64_t{base.tv_sec} * 1'000'000'000 + base.tv_nsec + c.offsetNs);
    // The sum must be carried into whole seconds: 900,000,000 + 3,123,000,456 ns is 4 s and
    // 23,000,456 ns. The total above would also match an uncarried pair, hence the separate range
    // check.
    EXPECT_GE(steps_[0].tv_nsec, 0);
    EXPECT_LT(steps_[0].tv_nsec, 1'000'000'000);
    EXPECT_EQ(Clock(timeSet), c.timeSet);
    EXPECT_EQ(timeSet.wDay, c.day);
    EXPECT_TRUE(slews_.empty());
  }
}

// What the kernel and the helper are asked is the offset itself, never a time
// read beforehand: nothing spent on the way can leave the clock behind.
TEST_F(ClockMoveTest, AStepHandsTheStepperTheOffsetItself) {
  std::vector<std::int64_t> offsets;
  platform::SetClockStepper([this, &offsets](std::chrono::nanoseconds offset) {
    offsets.push_back(offset.count());
    return answer_;
  });
  // The last: twenty years back, to 2004.
  const std::vector<std::int64_t> cases{3123 * kMs + 456, -250 * kMs, -1, -631'152'000LL * 1000 * kMs};
  // The twenty years are 7305 days, which end on 2004-02-29 and so stay inside the years a step
  // may reach.
  for (const std::int64_t offsetNs : cases) {
    SYSTEMTIME timeSet{};
    EXPECT_TRUE(StepSystemTime(offsetNs, &timeSet)) << offsetNs;
  }
  // Comparing the whole vectors also proves that each offset was handed over once and in order.
  EXPECT_EQ(offsets, cases);
  EXPECT_TRUE(steps_.empty()) << "the setter is not asked when the stepper is there";
}

TEST_F(ClockMoveTest, ASlewIsHandedToTheSlewerToTheMicrosecond) {
  // Nanoseconds are rounded to the nearest microsecond, with halves going away from zero:
  // -12,345,678 ns becomes -12,346 us and -500 ns becomes -1 us. 499 ns becomes 0, and that zero
  // is still handed to the slewer.
  const struct {
    std::int64_t offsetNs;
    long long microseconds;
  } cases[] = {{60 * kMs, 60'000}, {-12'345'678, -12'346}, {499, 0}, {-500, -1}, {127'999'999, 128'000}};
  for (const auto& c : cases) {
    slews_.clear();
    SYSTEMTIME timeSet{};
    ASSERT_TRUE(SlewSystemTime(c.offsetNs, &timeSet)) << c.offsetNs;
    EXPECT_EQ(slews_, std::vector<long long>{c.microseconds}) << c.offsetNs;
    EXPECT_TRUE(steps_.empty());
  }
  // The time given back is the target, 59.900 + 0.060 s, although a slew gets there gradually.
  SYSTEMTIME timeSet{};
  ASSERT_TRUE(SlewSystemTime(60 * kMs, &timeSet));
  EXPECT_EQ(Clock(timeSet), "23:59:59.960") << "the clock's time the slew leads to";
}

TEST_F(ClockMoveTest, RefusalsGiveZeroAndTheMappedCode) {
  // EPERM from a clock call means a missing privilege here, whereas the general ErrorFromErrno
  // maps it to ERROR_ACCESS_DENIED. The clock functions therefore need a mapping of their own for
  // it.
  for (const auto& [err, code] : {std::pair{EPERM, ERROR_PRIVILEGE_NOT_HELD}, std::pair{EINVAL, ERROR_INVALID_PARAMETER}}) {
    answer_ = err;
    // Cleared before each call, so the code read afterwards cannot be left over from the call
    // before.
    SetLastError(0);
    EXPECT_FALSE(StepSystemTime(3 * 1000 * kMs, nullptr));
    EXPECT_EQ(GetLastError(), code);
    SetLastError(0);
    EXPECT_FALSE(SlewSystemTime(60 * kMs, nullptr));
    EXPECT_EQ(GetLastError(), code);
  }
}

// The helper's rule, in-process too: the sync unit holds the right itself.
TEST_F(ClockMoveTest, AStepBeyondTheYears2000To2099NeverReachesTheClock) {
  // The range takes in its first instant and leaves out its end. 23:59:59.500 plus 500 ms is
  // exactly 2100-01-01 and is refused, while 499 ms passes. 00:00:00.300 less 301 ms falls in 1999
  // and is refused, while 300 ms lands on 2000-01-01 00:00:00.000 and passes.
  const struct {
    timespec now;
    std::int64_t offsetNs;
  } cases[] = {{Utc(2099, 12, 31, 23, 59, 59, 500), 500 * kMs}, {Utc(2000, 1, 1, 0, 0, 0, 300), -301 * kMs}};
  for (const auto& c : cases) {
    // Replaces the fixture's time for one pass of the loop.
    const ScopedNow now(c.now);
    SetLastError(0);
    EXPECT_FALSE(StepSystemTime(c.offsetNs, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Moves the offset one millisecond towards zero, whichever its sign.
    EXPECT_TRUE(StepSystemTime(c.offsetNs < 0 ? c.offsetNs + kMs : c.offsetNs - kMs, nullptr))
        << "a millisecond short is still in range";
  }
  // One accepted step from each case; the refused ones did not get as far as the setter.
  EXPECT_EQ(steps_.size(), 2u);
}

TEST_F(ClockMoveTest, ADryRunSaysWhatItWouldDoAndTouchesNothing) {
  const ScopedEnv dryRun("HORALINK_DRY_RUN", "1");
  ::testing::internal::CaptureStderr();
  SYSTEMTIME stepped{};
  SYSTEMTIME slewed{};
  // 59.900 + 3 s crosses midnight to 00:00:02.900 on 1 March, and the slew takes 12 ms from the
  // same unmoved start to reach 59.888.
  EXPECT_TRUE(StepSystemTime(3 * 1000 * kMs, &stepped));
  EXPECT_TRUE(SlewSystemTime(-12 * kMs, &slewed));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "dry run: would step the clock by +3.000000 s, to 2024-03-01 00:00:02.900 UTC\n"
            "dry run: would slew the clock by -0.012000 s, to 2024-02-29 23:59:59.888 UTC\n");
  // The caller still gets the time the step would have led to, as after a real one.
  EXPECT_EQ(Clock(stepped), "00:00:02.900");
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(slews_.empty());
}

// A receiver's date in 2150 once gave "would step the clock by
// +3913055999.93 s, to 2150-12-17": a dry run refuses what the change would.
TEST_F(ClockMoveTest, ADryRunRefusesWhatTheRuleRefuses) {
  const ScopedEnv dryRun("HORALINK_DRY_RUN", "1");
  const ScopedNow now(Utc(2026, 12, 17, 0, 0, 0, 70));
  ::testing::internal::CaptureStderr();
  SetLastError(0);
  // The offset is 3,913,055,999.930 s, which added to the 0.070 s of the present makes exactly
  // 45,290 days and lands on 2150-12-17 00:00. In nanoseconds it is about 3.9e18 and still fits 64
  // bits, so the refusal comes from the year, not from overflow.
  EXPECT_FALSE(StepSystemTime(3'913'055'999'930 * kMs, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(SlewSystemTime(600 * kMs, nullptr)) << "a slew beyond half a second is stepped, never slewed";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // An absolute time takes another way in than an offset, and the same rule on years has to hold
  // there.
  SYSTEMTIME far{};
  far.wYear = 2150;
  far.wMonth = 12;
  far.wDay = 17;
  SetLastError(0);
  EXPECT_FALSE(SetSystemTime(&far));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A refused request must not print a "would" line first, so the check has to come before the
  // message.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Offsets at the ends of their range are refused, never wrapped or negated into another.
TEST_F(ClockMoveTest, OffsetsAtTheEndsOfTheirRangeAreRefusedWhole) {
  // The minimum has no positive counterpart in 64 bits, so taking its size by negation would
  // overflow. The maximum overflows as soon as the present time in nanoseconds is added to it.
  for (const std::int64_t offsetNs : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    SetLastError(0);
    EXPECT_FALSE(StepSystemTime(offsetNs, nullptr)) << offsetNs;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_FALSE(SlewSystemTime(offsetNs, nullptr)) << offsetNs;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(slews_.empty());
}

// ---- the record and the lock of an in-process change ----

// A process that changes the clock itself (here through the replaced calls)
// records it as the helper does, before the change; with no record, no change.
class InProcessRecordTest : public ClockMoveTest {
 protected:
  // The base goes first because it installs its own setter and slewer, which the ones below then
  // replace. The lock lies in the test's own directory, so runs do not wait on each other or on a
  // real change.
  void SetUp() override {
    ClockMoveTest::SetUp();
    platform::SetClockLockPath(dir_.File("clock.lock"));
    // Log records and clock calls go into one vector, which is what lets a test check their order.
    platform::SetAuditLog([this](int priority, const std::string& message) {
      events_.push_back("log " + std::to_string(priority) + " " + message);
      return logAnswer_;
    });
    // These clock calls succeed whatever `answer_` says, so a failure in these tests comes from
    // the log or the lock.
    platform::SetClockStepper([this](std::chrono::nanoseconds offset) {
      events_.push_back("step " + std::to_string(offset.count()));
      return 0;
    });
    platform::SetClockSlewer([this](std::chrono::microseconds delta) {
      events_.push_back("slew " + std::to_string(delta.count()));
      return 0;
    });
    platform::SetClockSetter([this](const timespec& when) {
      events_.push_back("set " + std::to_string(when.tv_sec) + " " + std::to_string(when.tv_nsec));
      return 0;
    });
  }
  // The log callback holds `this` as well; the base then removes the clock callbacks.
  void TearDown() override {
    platform::SetAuditLog({});
    platform::SetClockLockPath({});
    ClockMoveTest::TearDown();
  }

  TempDir dir_;
  std::vector<std::string> events_;
  int logAnswer_ = 0;
};

TEST_F(InProcessRecordTest, EachChangeIsRecordedBeforeItIsMadeAndAfter) {
  // The third field is the day of the week, left at 0 although 1 March 2024 was a Friday: the set
  // succeeds without it being right.
  const SYSTEMTIME to{2024, 3, 0, 1, 12, 0, 0, 0};
  ASSERT_TRUE(StepSystemTime(-3250 * kMs, nullptr));
  ASSERT_TRUE(SlewSystemTime(-12 * kMs, nullptr));
  ASSERT_TRUE(SetSystemTime(&to));
  const std::string who = "user " + settime::UserName(::getuid()) + " (uid " + std::to_string(::getuid()) + ") ";
  const std::string before = "the time before is 2024-02-29T23:59:59.900000000Z";
  // Each change leaves three events: a record in the present tense, the call, and a record in the
  // past tense. The pinned time does not move, so before and after read the same. Priority 5 is
  // LOG_NOTICE, and 1709294400 is 2024-03-01 12:00:00 UTC.
  EXPECT_EQ(events_,
            (std::vector<std::string>{
                "log 5 " + who + "steps the clock by -3.250000000 s: " + before, "step -3250000000",
                "log 5 " + who + "stepped the clock by -3.250000000 s: before 2024-02-29T23:59:59.900000000Z, after "
                                 "2024-02-29T23:59:59.900000000Z",
                "log 5 " + who + "slews the clock by -12000 us: " + before, "slew -12000",
                "log 5 " + who + "slewed the clock by -12000 us (replacing +0 us still to run): before "
                                 "2024-02-29T23:59:59.900000000Z, after 2024-02-29T23:59:59.900000000Z",
                "log 5 " + who + "sets the clock to 2024-03-01T12:00:00.000000000Z: " + before, "set 1709294400 0",
                "log 5 " + who + "set the clock to 2024-03-01T12:00:00.000000000Z: before "
                                 "2024-02-29T23:59:59.900000000Z, after 2024-02-29T23:59:59.900000000Z"}));
}

TEST_F(InProcessRecordTest, ALogThatDoesNotTakeTheRecordLeavesTheClockAlone) {
  logAnswer_ = ECONNREFUSED;
  const SYSTEMTIME to{2024, 3, 0, 1, 12, 0, 0, 0};
  ::testing::internal::CaptureStderr();
  SetLastError(0);
  EXPECT_FALSE(StepSystemTime(-3250 * kMs, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SlewSystemTime(-12 * kMs, nullptr));
  EXPECT_FALSE(SetSystemTime(&to));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(": the clock was not set: the system log did not take the record of the request (Connection "
                      "refused), and no change is made unrecorded\n"),
            std::string::npos)
      << said;
  for (const std::string& event : events_) EXPECT_TRUE(event.starts_with("log ")) << event;
  // One record was tried for each of the three requests, and no second record followed, since
  // nothing was changed.
  EXPECT_EQ(events_.size(), 3u);
}

// Another change under way (here, another process's hold on the lock): this
// one waits for it, and past the wait changes nothing.
TEST_F(InProcessRecordTest, AnotherChangeHoldingTheLockKeepsThisOneOut) {
  // A flock belongs to the open file description, so this separate open conflicts with the layer's
  // own even within one process. O_CREAT is needed because the temporary directory starts without
  // the file.
  const int holder = ::open(dir_.File("clock.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  ::testing::internal::CaptureStderr();
  SetLastError(0);
  EXPECT_FALSE(StepSystemTime(-3250 * kMs, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("another change of the clock held " + dir_.File("clock.lock")),
            std::string::npos);
  ::close(holder);
  for (const std::string& event : events_) EXPECT_FALSE(event.starts_with("step")) << event;
  // Closing the holder's descriptor dropped its lock.
  EXPECT_TRUE(StepSystemTime(-3250 * kMs, nullptr)) << "let go, the next change goes ahead";
}

// ---- the real calls of a process that holds the right ----

// The process the next test starts: this program again, with the recorder in
// front of the kernel's calls and the system log, told that it holds
// CAP_SYS_TIME. It steps and slews through the layer's real calls and writes
// what they gave to HORALINK_TEST_RESULT.
TEST(InProcessClockChild, StepsAndSlewsThroughTheRealCalls) {
  // In an ordinary run of the whole program the variable is absent and the test skips itself.
  const char* result = std::getenv("HORALINK_TEST_RESULT");
  if (result == nullptr) GTEST_SKIP() << "started only by InProcessClock";
  platform::SetClockLockPath(std::getenv("HORALINK_TEST_LOCK"));
  ::testing::internal::CaptureStderr();
  const BOOL stepped = StepSystemTime(250 * kMs, nullptr);
  // Read at once, before the slew can set a code of its own.
  const DWORD stepError = GetLastError();
  const BOOL slewed = SlewSystemTime(-3 * kMs, nullptr);
  // The parent matches this text exactly: two result lines, then whatever the layer wrote to
  // stderr.
  std::ofstream(result) << "step " << stepped << " " << stepError << "\nslew " << slewed << "\n"
                        << ::testing::internal::GetCapturedStderr();
}

#ifdef HORALINK_SETTIME_RECORDER
// The sync unit holds the right itself: its change is recorded in the system
// log before it is made, as the helper's is, and not made when it cannot be.
std::vector<std::string> RunInProcessChild(const std::string& syslog, std::string& result) {
  // The directory lasts as long as this function, so both files have to be read into memory before
  // it returns.
  TempDir dir;
  const std::string calls = dir.File("calls"), said = dir.File("result");
  // Resolved here because inside the command /proc/self/exe would name whichever program reads it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // `env` limits the preload to the child and keeps it out of the shell. The address sanitizer
  // normally insists on being loaded first, so its order check is turned off for the preloaded
  // recorder.
  const std::string command = "env LD_PRELOAD=" HORALINK_SETTIME_RECORDER
                              " ASAN_OPTIONS=verify_asan_link_order=0 HORALINK_SETTIME_CAP=1"
                              " HORALINK_SETTIME_SYSLOG=" + syslog + " HORALINK_SETTIME_LOG=" + calls +
                              " HORALINK_TEST_RESULT=" + said + " HORALINK_TEST_LOCK=" + dir.File("lock") + " " +
                              self + " --gtest_filter=InProcessClockChild.* >/dev/null 2>&1";
  // ASSERT macros need a function returning void, so a failed child is noted here and the files
  // are still read.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(said);
  result.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::ifstream log(calls);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

TEST(InProcessClock, ARecordedChangeIsRecordedBeforeTheKernelIsAsked) {
  std::string result;
  const std::vector<std::string> lines = RunInProcessChild("record", result);
  // Nothing after the slew line means the layer had no complaint to print.
  EXPECT_EQ(result, "step 1 0\nslew 1\n");
  // Must stop the test on a mismatch, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  // The system log's number carries the facility as well as the priority, unlike the bare 5 the
  // replaced log is given.
  const std::string notice = "log " + std::to_string(LOG_AUTHPRIV | LOG_NOTICE) + " user ";
  EXPECT_TRUE(lines[0].starts_with(notice)) << lines[0];
  EXPECT_NE(lines[0].find(" steps the clock by +0.250000000 s: the time before is 20"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("setoffset 0 250000000 at ")) << lines[1];
  EXPECT_NE(lines[2].find(" stepped the clock by +0.250000000 s: before "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" slews the clock by -3000 us: the time before is 20"), std::string::npos) << lines[3];
  // The slew of -3 ms arrives as 0 seconds and -3000 microseconds.
  EXPECT_EQ(lines[4], "adjtime 0 -3000");
  EXPECT_NE(lines[5].find(" slewed the clock by -3000 us (replacing "), std::string::npos) << lines[5];
}

TEST(InProcessClock, NoChangeIsMadeWhenTheSystemLogCannotTakeItsRecord) {
  std::string result;
  const std::vector<std::string> lines = RunInProcessChild("unreachable", result);
  EXPECT_EQ(lines, std::vector<std::string>{}) << "the kernel was asked";
  // The 5 is ERROR_ACCESS_DENIED, as in the test with the replaced log.
  EXPECT_TRUE(result.starts_with("step 0 5\nslew 0\n")) << result;
  EXPECT_NE(result.find("the clock was not set: the system log did not take the record of the request"),
            std::string::npos)
      << result;
}
#endif

// ---- the kernel's status ----

class ScopedClockStatus {
 public:
  // Installing a reader hands back the one it replaces, which is kept for the destructor. `status`
  // is captured by value, so the reader does not depend on the argument's lifetime.
  explicit ScopedClockStatus(std::optional<int> status)
      : m_previous(platform::SetClockStatusReader([status] { return status; })) {}
  ~ScopedClockStatus() { platform::SetClockStatusReader(m_previous); }
  // A copy would put the previous reader back a second time, possibly over a newer one.
  ScopedClockStatus(const ScopedClockStatus&) = delete;
  ScopedClockStatus& operator=(const ScopedClockStatus&) = delete;

 private:
  platform::ClockStatusReader m_previous;
};

TEST(KernelClock, AnotherServiceIsSeenOnlyWhenTheKernelCallsTheClockSynchronised) {
  // STA_UNSYNC alone decides: a PLL bit beside it does not count, and a status of 0 counts as
  // synchronised. An unreadable status is taken as no service.
  const struct {
    const char* label;
    std::optional<int> status;
    bool kept;
  } cases[] = {
      {"never synchronised (as after boot, or after a step)", STA_UNSYNC, false},
      {"unsynchronised, with a daemon's PLL bit left", STA_UNSYNC | STA_PLL, false},
      {"synchronised by a daemon's PLL", STA_PLL, true},
      {"synchronised, nothing else set", 0, true},
      {"synchronised, with a leap second announced", STA_INS | STA_PLL, true},
      {"the kernel would not say", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const ScopedClockStatus status(c.status);
    EXPECT_EQ(platform::ClockKeptByTimeService(), c.kept) << c.label;
  }
}

TEST(KernelClock, TheRawClockRunsOnWhateverTheSystemClockReads) {
  const ScopedNow frozen(Utc(2001, 1, 1, 0, 0, 0));
  const std::int64_t first = platform::ReadRawClock();
  // Two quick reads may give the same value, so the loop runs until it changes. If the raw clock
  // followed the frozen system time, the loop would not end.
  std::int64_t later = first;
  while (later == first) later = platform::ReadRawClock();
  EXPECT_GT(later, first);
}

}  // namespace
