// The helper's work with its system calls replaced: the request is recorded
// first, the clock is asked once with the offset given, and the outcome is
// recorded with who, before and after. No record, no change; no lock, no
// change; one change at a time.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "settime/serve.h"
#include "temp_dir.h"

namespace {

using std::chrono::nanoseconds;

// A system whose clock reads 1700000000.5 s, then 1800000000.25 s, ...; whose
// step and slew answer with `answer`, and whose log with `logAnswer`. Every
// call, in order, goes to `calls`.
struct FakeSystem {
  TempDir dir;  // the clock's lock, this test's own
  int answer = 0;
  int logAnswer = 0;
  std::vector<std::string> calls;
  std::vector<timespec> readings{{1700000000, 500000000}, {1800000000, 250000000}};
  std::size_t read = 0;

  settime::System Make() {
    settime::System system;
    system.now = [this] { return readings.at(read++ % readings.size()); };
    system.step = [this](nanoseconds offset) {
      calls.push_back("step " + std::to_string(offset.count()));
      return answer;
    };
    system.slew = [this](const timeval& delta, timeval& left) {
      calls.push_back("slew " + std::to_string(delta.tv_sec) + " " + std::to_string(delta.tv_usec));
      left = timeval{0, -1500};
      return answer;
    };
    system.log = [this](int priority, const std::string& text) {
      calls.push_back("log " + std::to_string(priority) + " " + text);
      return logAnswer;
    };
    system.set = [this](const timespec& at) {
      calls.push_back("set " + std::to_string(at.tv_sec) + " " + std::to_string(at.tv_nsec));
      return answer;
    };
    system.uid = 1000;
    system.userName = "alice";
    system.lockPath = dir.File("clock.lock");
    system.lockFallback.clear();
    return system;
  }
};

std::string Log(int priority, const std::string& text) { return "log " + std::to_string(priority) + " " + text; }

settime::Request Step(long long offsetNs) {
  settime::Request request;
  request.kind = settime::Request::Kind::kStep;
  request.offset = nanoseconds{offsetNs};
  return request;
}

settime::Request Slew(long long microseconds) {
  settime::Request request;
  request.kind = settime::Request::Kind::kSlew;
  request.delta = std::chrono::microseconds{microseconds};
  return request;
}

constexpr const char* kBefore = "2023-11-14T22:13:20.500000000Z";
constexpr const char* kAfter = "2027-01-15T08:00:00.250000000Z";

TEST(Serve, AStepIsRecordedThenMadeOnceThenItsOutcomeRecorded) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Step(-3'250'000'000), fake.Make(), error), settime::kSet);
  EXPECT_EQ(error, "");
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{
                Log(LOG_NOTICE, std::string("user alice (uid 1000) steps the clock by -3.250000000 s: "
                                            "the time before is ") + kBefore),
                "step -3250000000",
                Log(LOG_NOTICE, std::string("user alice (uid 1000) stepped the clock by -3.250000000 s: "
                                            "before ") + kBefore + ", after " + kAfter)}));
}

TEST(Serve, ASlewIsRecordedThenStartedOnceThenItsOutcomeRecorded) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Slew(-1250000 / 5), fake.Make(), error), settime::kSet);
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{
                Log(LOG_NOTICE, std::string("user alice (uid 1000) slews the clock by -250000 us: "
                                            "the time before is ") + kBefore),
                "slew 0 -250000",
                Log(LOG_NOTICE, std::string("user alice (uid 1000) slewed the clock by -250000 us "
                                            "(replacing -1500 us still to run): before ") +
                                    kBefore + ", after " + kAfter)}));
}

TEST(Serve, AUserWithoutANameIsRecordedByNumber) {
  FakeSystem fake;
  settime::System system = fake.Make();
  system.uid = 4242;
  system.userName.clear();
  std::string error;
  settime::Serve(Step(1), system, error);
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_TRUE(fake.calls[0].starts_with(Log(LOG_NOTICE, "user ? (uid 4242) steps the clock"))) << fake.calls[0];
}

// A log that does not take the record: nothing is changed, whatever the cause.
class ServeUnrecorded : public ::testing::TestWithParam<int> {};

TEST_P(ServeUnrecorded, ChangesNothingAndSaysWhy) {
  for (const settime::Request& request : {Step(2'000'000'000), Slew(-300)}) {
    FakeSystem fake;
    fake.logAnswer = GetParam();
    std::string error;
    EXPECT_EQ(settime::Serve(request, fake.Make(), error), settime::kSystemError);
    ASSERT_EQ(fake.calls.size(), 1u) << "one attempt to record, no change: " << fake.calls.back();
    EXPECT_TRUE(fake.calls[0].starts_with("log ")) << fake.calls[0];
    const char* what = request.kind == settime::Request::Kind::kStep ? "set" : "slewed";
    EXPECT_EQ(error, std::string("the clock was not ") + what +
                         ": the system log did not take the record of the request (" +
                         std::strerror(GetParam()) + "), and no change is made unrecorded");
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, ServeUnrecorded, ::testing::Values(ENOENT, ECONNREFUSED, EAGAIN, ENOBUFS),
                         [](const auto& c) { return case_names::ErrnoName(c.param); });

struct OutOfRangeCase {
  const char* label;
  long long offsetNs;
  std::string offsetText;
};

class ServeOutOfRange : public ::testing::TestWithParam<OutOfRangeCase> {};

// The years are checked on the clock as it reads, moved by the offset.
TEST_P(ServeOutOfRange, AStepLeavingTheYears2000To2099IsRefusedAndRecordedAsSuch) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Step(GetParam().offsetNs), fake.Make(), error), settime::kBadRequest);
  EXPECT_EQ(error, "the clock was not set: a step by " + GetParam().offsetText + " s from " + kBefore +
                       " would leave the years 2000 to 2099");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{Log(
                            LOG_WARNING, "user alice (uid 1000) asked to step the clock by " +
                                             GetParam().offsetText +
                                             " s, out of the years 2000 to 2099: refused; the time was " +
                                             kBefore)}));
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, ServeOutOfRange,
    ::testing::Values(OutOfRangeCase{"BackTo1999", -753'315'201'000'000'000, "-753315201.000000000"},
                      OutOfRangeCase{"OnTo2100", 2'402'444'800'000'000'000, "+2402444800.000000000"}),
    [](const auto& c) { return std::string(c.param.label); });

TEST(Serve, AStepToTheLastInstantOf2099IsMade) {
  FakeSystem fake;
  std::string error;
  // 4102444799.999999999 - 1700000000.5
  EXPECT_EQ(settime::Serve(Step(2'402'444'799'499'999'999), fake.Make(), error), settime::kSet) << error;
  EXPECT_EQ(fake.calls.at(1), "step 2402444799499999999");
}

struct RefusalCase {
  int err;
  settime::ExitStatus status;
};

class ServeRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ServeRefused, AStepGivesItsStatusCauseAndAWarningAfterTheRecord) {
  FakeSystem fake;
  fake.answer = GetParam().err;
  std::string error;
  EXPECT_EQ(settime::Serve(Step(500'000'000), fake.Make(), error), GetParam().status);
  EXPECT_EQ(error, std::string("the clock was not set: ") + std::strerror(GetParam().err));
  ASSERT_EQ(fake.calls.size(), 3u);
  EXPECT_TRUE(fake.calls[0].starts_with(Log(LOG_NOTICE, "user alice (uid 1000) steps the clock"))) << fake.calls[0];
  EXPECT_EQ(fake.calls[1], "step 500000000") << "asked once, never again";
  EXPECT_EQ(fake.calls[2], Log(LOG_WARNING, std::string("user alice (uid 1000) could not step the clock by "
                                                        "+0.500000000 s (") +
                                                std::strerror(GetParam().err) + "); the time was " + kBefore));
}

TEST_P(ServeRefused, ASlewGivesItsStatusCauseAndAWarningAfterTheRecord) {
  FakeSystem fake;
  fake.answer = GetParam().err;
  std::string error;
  EXPECT_EQ(settime::Serve(Slew(3000), fake.Make(), error), GetParam().status);
  EXPECT_EQ(error, std::string("the clock was not slewed: ") + std::strerror(GetParam().err));
  ASSERT_EQ(fake.calls.size(), 3u);
  EXPECT_EQ(fake.calls[1], "slew 0 3000");
  EXPECT_TRUE(fake.calls[2].starts_with(Log(LOG_WARNING, "user alice (uid 1000) could not slew the clock by +3000 us (")))
      << fake.calls[2];
}

INSTANTIATE_TEST_SUITE_P(Errors, ServeRefused,
                         ::testing::Values(RefusalCase{EPERM, settime::kRefused},
                                           RefusalCase{EINVAL, settime::kSystemError},
                                           RefusalCase{EFAULT, settime::kSystemError}),
                         [](const auto& c) { return case_names::ErrnoName(c.param.err); });

// ---- the clock's lock ----

// A second request made while the first holds the lock (from inside the
// first's change, after it read the clock and passed the check) must not read
// the clock, and so cannot pass the check on the same reading: two steps of
// +2000000000 s would otherwise both be made, landing in 2087 and 2150.
TEST(ServeLock, ASecondRequestWaitsForTheFirstAndNeverPassesTheCheckOnItsReading) {
  FakeSystem first;
  FakeSystem second;
  settime::System secondSystem = second.Make();
  secondSystem.lockPath = first.dir.File("clock.lock");  // one lock for both
  secondSystem.lockWait = std::chrono::milliseconds{50};
  settime::ExitStatus secondStatus = settime::kSet;
  std::string secondError;
  settime::System firstSystem = first.Make();
  firstSystem.step = [&](nanoseconds offset) {
    first.calls.push_back("step " + std::to_string(offset.count()));
    secondStatus = settime::Serve(Step(2'000'000'000'000'000'000), secondSystem, secondError);
    return 0;
  };
  std::string error;
  EXPECT_EQ(settime::Serve(Step(2'000'000'000'000'000'000), firstSystem, error), settime::kSet) << error;
  EXPECT_EQ(secondStatus, settime::kSystemError);
  EXPECT_EQ(secondError, "the clock was not set: another change of the clock held " + first.dir.File("clock.lock") +
                             " for longer than 50 ms");
  EXPECT_EQ(second.read, 0u) << "the clock was read without the lock";
  EXPECT_EQ(second.calls, (std::vector<std::string>{Log(
                              LOG_WARNING, "user alice (uid 1000) could not change the clock: another change of "
                                           "the clock held " + first.dir.File("clock.lock") +
                                           " for longer than 50 ms; nothing was changed")}));
}

// A lock held elsewhere, by another process's open file: within the wait the
// request goes on as soon as it is let go; past it, nothing is read or changed.
TEST(ServeLock, IsHeldAgainstAnotherOpenFileOfTheSameLock) {
  FakeSystem fake;
  settime::System system = fake.Make();
  system.lockWait = std::chrono::milliseconds{20};
  const int holder = ::open(system.lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::string error;
  EXPECT_EQ(settime::Serve(Step(1), system, error), settime::kSystemError);
  EXPECT_EQ(fake.read, 0u);
  ::close(holder);
  EXPECT_EQ(settime::Serve(Step(1), system, error), settime::kSet) << error;
}

// A lock file that cannot be opened, nor its fallback: nothing is changed.
TEST(ServeLock, ThatCannotBeHadChangesNothing) {
  FakeSystem fake;
  settime::System system = fake.Make();
  system.lockPath = fake.dir.File("no-such-folder/clock.lock");
  std::string error;
  EXPECT_EQ(settime::Serve(Step(1), system, error), settime::kSystemError);
  EXPECT_EQ(error, "the clock was not set: cannot open the lock " + system.lockPath + " (No such file or directory)");
  EXPECT_EQ(fake.read, 0u);
}

// The helper runs with umask 077: the lock it makes must still be one that
// every other user's change can open and lock.
TEST(ServeLock, MakesTheLockReadableByAllWhateverTheUmask) {
  FakeSystem fake;
  const mode_t previous = ::umask(077);
  std::string error;
  const settime::ExitStatus status = settime::Serve(Step(1), fake.Make(), error);
  ::umask(previous);
  EXPECT_EQ(status, settime::kSet) << error;
  struct stat info{};
  ASSERT_EQ(::stat(fake.dir.File("clock.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // One made owner-only before (by an earlier helper) is opened to all too.
  ASSERT_EQ(::chmod(fake.dir.File("clock.lock").c_str(), 0600), 0);
  EXPECT_EQ(settime::Serve(Step(1), fake.Make(), error), settime::kSet) << error;
  ASSERT_EQ(::stat(fake.dir.File("clock.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Where the first path cannot be made (not root, /run), the fallback is locked.
TEST(ServeLock, FallsBackWhenTheFirstPathCannotBeMade) {
  FakeSystem fake;
  settime::System system = fake.Make();
  system.lockPath = fake.dir.File("no-such-folder/clock.lock");
  system.lockFallback = fake.dir.File("fallback.lock");
  std::string error;
  EXPECT_EQ(settime::Serve(Step(1), system, error), settime::kSet) << error;
  EXPECT_EQ(::access(system.lockFallback.c_str(), F_OK), 0);
}

// Something other than a regular file where the lock belongs is never taken.
TEST(ServeLock, RefusesALinkOrAFolderInPlaceOfTheLock) {
  FakeSystem fake;
  settime::System system = fake.Make();
  ASSERT_EQ(::symlink(fake.dir.File("target").c_str(), system.lockPath.c_str()), 0);
  std::string error;
  EXPECT_EQ(settime::Serve(Step(1), system, error), settime::kSystemError);
  EXPECT_EQ(fake.read, 0u);
  EXPECT_NE(::access(fake.dir.File("target").c_str(), F_OK), 0) << "made through the link";
  system.lockPath = fake.dir.Path();
  EXPECT_EQ(settime::Serve(Step(1), system, error), settime::kSystemError);
  EXPECT_EQ(fake.read, 0u);
}

// The helper's every wait is bounded, and the caller waits longer than all of
// them together: a change made is reported by the helper's own status.
TEST(ServeLimits, TheCallerWaitsLongerThanTheHelperCanTake) {
  EXPECT_GT(settime::kCallerLimit, settime::kHelperWorstCase);
  EXPECT_GE(settime::kHelperWorstCase,
            settime::kNameLookupLimit + settime::kLockWait + 3 * settime::kLogSendLimit);
}

// ---- a set (the layer's in-process SetSystemTime) ----

settime::Request Set(timespec at) {
  settime::Request request;
  request.kind = settime::Request::Kind::kSet;
  request.at = at;
  return request;
}

TEST(Serve, ASetIsRecordedThenMadeOnceThenItsOutcomeRecorded) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Set({1709209845, 250000000}), fake.Make(), error), settime::kSet) << error;
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{
                Log(LOG_NOTICE, std::string("user alice (uid 1000) sets the clock to 2024-02-29T12:30:45.250000000Z: "
                                            "the time before is ") + kBefore),
                "set 1709209845 250000000",
                Log(LOG_NOTICE, std::string("user alice (uid 1000) set the clock to 2024-02-29T12:30:45.250000000Z: "
                                            "before ") + kBefore + ", after " + kAfter)}));
}

struct RuleCase {
  const char* label;
  settime::Request request;
  std::string error;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }

class ServeRule : public ::testing::TestWithParam<RuleCase> {};

// What the helper's grammar cannot carry, the layer can ask: the rule holds all the same.
TEST_P(ServeRule, RefusesWhatTheRuleRefusesAndChangesNothing) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(GetParam().request, fake.Make(), error), settime::kBadRequest);
  EXPECT_EQ(error, GetParam().error);
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_TRUE(fake.calls[0].starts_with(Log(LOG_WARNING, "user alice (uid 1000) asked to "))) << fake.calls[0];
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ServeRule,
    ::testing::Values(
        RuleCase{"SetTo2150", Set({5'680'281'600, 0}), "the clock was not set: the time 2150-01-01T00:00:00.000000000Z "
                                                        "is outside the years 2000 to 2099"},
        RuleCase{"SetTo1999", Set({946'684'799, 999'999'999}),
                 "the clock was not set: the time 1999-12-31T23:59:59.999999999Z is outside the years 2000 to 2099"},
        RuleCase{"SlewBeyondHalfASecond", Slew(500'001),
                 std::string("the clock was not slewed: a slew by +500001 us from ") + kBefore +
                     " is beyond 500000 us or would leave the years 2000 to 2099"},
        RuleCase{"SlewOfTheLargestCount", Slew(std::numeric_limits<long long>::min()),
                 std::string("the clock was not slewed: a slew by -9223372036854775808 us from ") + kBefore +
                     " is beyond 500000 us or would leave the years 2000 to 2099"}),
    [](const auto& c) { return std::string(c.param.label); });

const std::string kLongArgument(70, 'a');

struct UsageCase {
  const char* label;
  std::vector<const char*> args;
  std::string shown;
};

class UsageRecord : public ::testing::TestWithParam<UsageCase> {};

// Below the changes' priority; the caller's text shown, but never as more lines or fields.
TEST_P(UsageRecord, IsInformationWithTheArgumentsMadeHarmless) {
  FakeSystem fake;
  settime::RecordUsageError(GetParam().args, fake.Make());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{Log(LOG_INFO, "user alice (uid 1000) made no valid request (" +
                                                                    GetParam().shown + "); nothing was changed")}));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageRecord,
    ::testing::Values(UsageCase{"None", {}, "0 arguments"},
                      UsageCase{"Absolute", {"step", "1700000000.000000000"}, "2 arguments: \"step\" \"1700000000.000000000\""},
                      UsageCase{"ForgedLine", {"step", "+1\nuser root stepped \"x\""},
                                "2 arguments: \"step\" \"+1\\x0auser root stepped \\x22x\\x22\""},
                      UsageCase{"Long", {kLongArgument.c_str()}, "1 arguments: \"" + std::string(64, 'a') + "\"..."},
                      UsageCase{"Many", {"a", "b", "c", "d", "e"}, "5 arguments: \"a\" \"b\" \"c\" \"d\" ..."}),
    [](const auto& c) { return std::string(c.param.label); });

}  // namespace
