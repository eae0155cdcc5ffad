// The helper's request for the kernel's frequency: its grammar as strict as a
// step's, the one rule's range, the kernel's unit, and the change served as
// every other (record first, one call, outcome with what it replaced).

#include <syslog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "case_names.h"
#include "settime/request.h"
#include "settime/serve.h"
#include "settime/step_clock.h"
#include "temp_dir.h"

namespace {

// Follows a frequency change from its text to the served request. Text and floating-point ppm both
// become a whole number of thousandths of a ppm, which is checked against 500 ppm either side and
// scaled to the kernel's unit. The served tests hand such a request to Serve with a fake system
// that lists its calls in order, so that the order of record, query, change and outcome can be
// compared as a whole. Requests there are built directly, which lets values the parser would
// refuse reach the later checks.
std::optional<settime::Request> ParseFreq(const char* text) {
  const std::vector<const char*> args{"freq", text};
  return settime::ParseRequest(args);
}

class RefusedFrequency : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedFrequency, IsNoRequest) { EXPECT_FALSE(ParseFreq(GetParam())) << GetParam(); }

// A text needs a sign, at least one digit, a point and exactly three digits, with nothing before
// or after. The last numbers test the range and overflow: 18446744073709551617 is 2^64 + 1, which
// would wrap to 1 in 64 bits and pass for -1.000 if overflow went unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedFrequency,
    ::testing::Values("20.000", "+20", "+20.", "+20.00", "+20.0000", "+.000", "++1.000", "+-1.000", " +1.000",
                      "+1.000 ", "+1.000\n", "+1.-01", "+1e2.000", "+0x1.000", "+1,000", "+1.000.0", "+",
                      "-", "", "+500.001", "-500.001", "+501.000", "+99999999999999999999.000",
                      "-18446744073709551617.000", "+inf.000", "+nan"),
    [](const auto& c) { return "Case" + std::to_string(c.index) + "_" + case_names::FromText(c.param); });

// The verb's case matters, and a null argument is refused rather than read.
TEST(FrequencyRequest, TakesExactlyOneArgumentAfterItsVerb) {
  EXPECT_FALSE(settime::ParseRequest(std::vector<const char*>{"freq"}));
  EXPECT_FALSE(settime::ParseRequest(std::vector<const char*>{"freq", "+1.000", "+1.000"}));
  EXPECT_FALSE(settime::ParseRequest(std::vector<const char*>{"FREQ", "+1.000"}));
  EXPECT_FALSE(settime::ParseRequest(std::vector<const char*>{"freq", nullptr}));
}

struct FrequencyText {
  const char* text;
  // Thousandths of a ppm, so "-3.125" is -3125 and no fraction is lost.
  long long milliPpm;
};

class AcceptedFrequency : public ::testing::TestWithParam<FrequencyText> {};

// Goes both ways: the text gives the number, and the number gives back the very same text, with
// its sign and three decimals, so zero is written "+0.000".
TEST_P(AcceptedFrequency, GivesThatFrequencyAndFormatsBackTheSame) {
  const auto request = ParseFreq(GetParam().text);
  ASSERT_TRUE(request) << GetParam().text;
  EXPECT_EQ(request->kind, settime::Request::Kind::kFrequency);
  EXPECT_EQ(request->frequencyMilliPpm, GetParam().milliPpm);
  EXPECT_EQ(settime::FrequencyArgument(request->frequencyMilliPpm), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Bounds, AcceptedFrequency,
                         ::testing::Values(FrequencyText{"+0.000", 0}, FrequencyText{"+0.001", 1},
                                           FrequencyText{"-0.001", -1}, FrequencyText{"+20.000", 20000},
                                           FrequencyText{"-3.125", -3125}, FrequencyText{"+499.999", 499999},
                                           FrequencyText{"+500.000", 500000}, FrequencyText{"-500.000", -500000}),
                         [](const auto& c) {
                           // Test names may not hold a sign, and "+0.001" and "-0.001" would
                           // collide without one, so it becomes a word and the text is taken from
                           // its second character.
                           return (c.param.text[0] == '-' ? "Minus" : "Plus") + case_names::FromText(c.param.text + 1);
                         });

// These texts are accepted but do not format back to themselves, which keeps them out of the table
// above: "-0.000" is plain 0, and "+0020.500" is 20500, the same as "+20.500".
TEST(FrequencyRequest, TakesAMinusZeroAndLeadingZeros) {
  const auto minusZero = ParseFreq("-0.000");
  ASSERT_TRUE(minusZero);
  EXPECT_EQ(minusZero->frequencyMilliPpm, 0);
  const auto padded = ParseFreq("+0020.500");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->frequencyMilliPpm, 20500);
  // The most negative count has no positive twin: its magnitude is still right.
  EXPECT_EQ(settime::FrequencyArgument(std::numeric_limits<std::int64_t>::min()), "-9223372036854775.808");
}

struct PpmCase {
  const char* label;
  double ppm;
  // Empty when the value must be refused.
  std::optional<long long> milliPpm;
};

class FrequencyOfPpm : public ::testing::TestWithParam<PpmCase> {};

TEST_P(FrequencyOfPpm, IsTheNearestThousandthWithinTheKernelsRange) {
  const std::optional<std::int64_t> milli = settime::FrequencyMilliPpm(GetParam().ppm);
  // Checked first and fatally, so that the values are compared only when both exist.
  ASSERT_EQ(milli.has_value(), GetParam().milliPpm.has_value());
  if (milli) {
    EXPECT_EQ(*milli, *GetParam().milliPpm);
  }
}

// Rounding comes before the limit: 500.0004 ppm is 500000.4 thousandths and rounds to 500000,
// which is allowed, while 500.0006 rounds to 500001 and is refused. Infinity, NaN and -1e300 have
// to be caught before the conversion to an integer, which is undefined for them.
INSTANTIATE_TEST_SUITE_P(
    Values, FrequencyOfPpm,
    ::testing::Values(PpmCase{"Twenty", 20.0, 20000}, PpmCase{"RoundsDown", -3.1254, -3125},
                      PpmCase{"RoundsUp", 20.3006, 20301}, PpmCase{"LimitAbove", 500.0, 500000},
                      PpmCase{"LimitBelow", -500.0, -500000}, PpmCase{"RoundsToTheLimit", 500.0004, 500000},
                      PpmCase{"JustBeyond", 500.0006, std::nullopt}, PpmCase{"FarBeyond", -1e300, std::nullopt},
                      PpmCase{"Infinite", std::numeric_limits<double>::infinity(), std::nullopt},
                      PpmCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), std::nullopt}),
    [](const auto& c) { return std::string(c.param.label); });

struct ScaledCase {
  long long milliPpm;
  long long scaled;
};

class KernelUnit : public ::testing::TestWithParam<ScaledCase> {};

// timex.freq holds ppm times 65536; the thousandths come to it rounded to the nearest.
TEST_P(KernelUnit, IsPpmTimes65536ToTheNearest) {
  EXPECT_EQ(settime::ScaledFrequency(GetParam().milliPpm), GetParam().scaled);
}

// One thousandth is 65.536 units and gives 66; 7 are 458.752 and give 459. The negative cases
// guard the rounding below zero: adding a half and truncating would turn -65.536 into -65 instead
// of -66.
INSTANTIATE_TEST_SUITE_P(Values, KernelUnit,
                         ::testing::Values(ScaledCase{0, 0}, ScaledCase{1, 66}, ScaledCase{-1, -66},
                                           ScaledCase{20000, 1310720}, ScaledCase{-3125, -204800},
                                           ScaledCase{7, 459}, ScaledCase{500000, 32768000},
                                           ScaledCase{-500000, -32768000}),
                         [](const auto& c) { return case_names::Signed(c.param.milliPpm); });

// Skips the parser and its range check, so that Target and Serve are tested on out-of-range values
// themselves.
settime::Request Frequency(long long milliPpm) {
  settime::Request request;
  request.kind = settime::Request::Kind::kFrequency;
  request.frequencyMilliPpm = milliPpm;
  return request;
}

TEST(FrequencyRule, TakesUpTo500PpmEitherSideAndMovesTheClockNowhere) {
  const timespec now{1700000000, 500000000};
  for (const long long milli : {-500000LL, -1LL, 0LL, 20000LL, 500000LL}) {
    // A target equal to the present time means the request is allowed but moves nothing; an empty
    // one means it is refused.
    const std::optional<timespec> target = settime::Target(Frequency(milli), now);
    ASSERT_TRUE(target) << milli;
    EXPECT_EQ(target->tv_sec, now.tv_sec);
    EXPECT_EQ(target->tv_nsec, now.tv_nsec);
  }
  // The first two are one thousandth too far. The extremes catch a check that negates its input,
  // since the smallest value has no positive counterpart.
  for (const long long milli : {-500001LL, 500001LL, std::numeric_limits<long long>::min(),
                                std::numeric_limits<long long>::max()}) {
    EXPECT_FALSE(settime::Target(Frequency(milli), now)) << milli;
  }
}

// ---- served ----

// A system whose clock reads 1700000000.5 s, then 1800000000.25 s, ...; whose
// frequency call answers `answer`; whose log answers `logAnswer`; whose
// kernel says its frequency was `was`. Every call, in order, goes to `calls`.
struct FakeSystem {
  TempDir dir;
  // Zero is success; anything else is taken as an errno value, as with logAnswer.
  int answer = 0;
  int logAnswer = 0;
  std::optional<double> was = 3.125;
  std::vector<std::string> calls;
  // The first reading is the time before the change and the second the time after; kBefore and
  // kAfter below are these two as text.
  std::vector<timespec> readings{{1700000000, 500000000}, {1800000000, 250000000}};
  // Counts the readings, which also lets a test prove that the clock was never read.
  std::size_t read = 0;

  // The functions hold a pointer to this object, so it must stay where it is and outlive the
  // system it returns.
  settime::System Make() {
    settime::System system;
    // The index wraps round, so a third reading would give the first time again instead of
    // failing.
    system.now = [this] { return readings.at(read++ % readings.size()); };
    // Steps and slews are listed too, so one made by mistake for a frequency request breaks the
    // comparison of the calls.
    system.step = [this](std::chrono::nanoseconds) {
      calls.push_back("step");
      return 0;
    };
    system.slew = [this](const timeval&, timeval&) {
      calls.push_back("slew");
      return 0;
    };
    system.frequency = [this](std::int64_t milliPpm) {
      calls.push_back("frequency " + std::to_string(milliPpm));
      return answer;
    };
    system.frequencyNow = [this] {
      calls.push_back("frequency?");
      return was;
    };
    system.log = [this](int priority, const std::string& text) {
      calls.push_back("log " + std::to_string(priority) + " " + text);
      return logAnswer;
    };
    system.uid = 1000;
    system.userName = "alice";
    // A lock file of its own in a temporary directory keeps each fake apart, unless a test points
    // two at the same path.
    system.lockPath = dir.File("clock.lock");
    system.lockFallback.clear();
    return system;
  }
};

// Must build the same text as the fake's log function, since expected and actual calls are
// compared as strings.
std::string Log(int priority, const std::string& text) { return "log " + std::to_string(priority) + " " + text; }

constexpr const char* kBefore = "2023-11-14T22:13:20.500000000Z";
constexpr const char* kAfter = "2027-01-15T08:00:00.250000000Z";

TEST(ServeFrequency, IsRecordedThenSetOnceThenItsOutcomeRecordedWithWhatItReplaced) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Frequency(-20300), fake.Make(), error), settime::kSet) << error;
  EXPECT_EQ(error, "");
  // The old frequency is asked for before the new one is set; asked afterwards, it would give the
  // new value as the one replaced. The first record stands before both, so an attempt is on record
  // whatever follows.
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{
                Log(LOG_NOTICE, std::string("user alice (uid 1000) sets the clock's frequency to -20.300 ppm: "
                                            "the time before is ") + kBefore),
                "frequency?", "frequency -20300",
                Log(LOG_NOTICE, std::string("user alice (uid 1000) set the clock's frequency to -20.300 ppm "
                                            "(it was +3.125 ppm): before ") + kBefore + ", after " + kAfter)}));
}

TEST(ServeFrequency, AKernelThatWillNotSayItsFrequencyLeavesItOutOfTheRecord) {
  FakeSystem fake;
  fake.was.reset();
  std::string error;
  EXPECT_EQ(settime::Serve(Frequency(1), fake.Make(), error), settime::kSet) << error;
  // The question is still put and only its answer is missing, so there are four calls, and the
  // last record simply omits the part in brackets.
  ASSERT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls[3], Log(LOG_NOTICE, std::string("user alice (uid 1000) set the clock's frequency to "
                                                       "+0.001 ppm: before ") + kBefore + ", after " + kAfter));
}

TEST(ServeFrequency, BeyondTheRangeIsRefusedAndRecordedAsSuchAndNothingIsSet) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Frequency(500001), fake.Make(), error), settime::kBadRequest);
  EXPECT_EQ(error, "the clock's frequency was not set: a frequency of +500.001 ppm is beyond 500.000 ppm either side");
  // The warning is the only call: the kernel is neither asked for its frequency nor given a new
  // one.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{Log(
                            LOG_WARNING, std::string("user alice (uid 1000) asked to set the clock's frequency to "
                                                     "+500.001 ppm, beyond 500.000 ppm: refused; the time was ") +
                                             kBefore)}));
}

TEST(ServeFrequency, ALogThatDoesNotTakeTheRecordChangesNothing) {
  FakeSystem fake;
  fake.logAnswer = ECONNREFUSED;
  std::string error;
  EXPECT_EQ(settime::Serve(Frequency(20000), fake.Make(), error), settime::kSystemError);
  // The one call is the failed record itself; Serve stops there, before it asks the kernel
  // anything.
  ASSERT_EQ(fake.calls.size(), 1u) << fake.calls.back();
  EXPECT_EQ(error, std::string("the clock's frequency was not set: the system log did not take the record of the "
                               "request (") + std::strerror(ECONNREFUSED) + "), and no change is made unrecorded");
}

struct RefusalCase {
  int err;
  settime::ExitStatus status;
};

class ServeFrequencyRefused : public ::testing::TestWithParam<RefusalCase> {};

// The change fails after the first record and the query, so the fourth call is a warning in place
// of the usual outcome. The errno value comes back through the cause, and its text appears in both
// the error and the log.
TEST_P(ServeFrequencyRefused, GivesItsStatusCauseAndAWarningAfterTheRecord) {
  FakeSystem fake;
  fake.answer = GetParam().err;
  std::string error;
  int cause = 0;
  EXPECT_EQ(settime::Serve(Frequency(20000), fake.Make(), error, &cause), GetParam().status);
  EXPECT_EQ(cause, GetParam().err);
  EXPECT_EQ(error, std::string("the clock's frequency was not set: ") + std::strerror(GetParam().err));
  ASSERT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls[2], "frequency 20000") << "asked once, never again";
  EXPECT_EQ(fake.calls[3], Log(LOG_WARNING, std::string("user alice (uid 1000) could not set the clock's frequency "
                                                        "to +20.000 ppm (") +
                                                std::strerror(GetParam().err) + "); the time was " + kBefore));
}

// EPERM is told apart as a refusal, while EINVAL counts as a system error.
INSTANTIATE_TEST_SUITE_P(Errors, ServeFrequencyRefused,
                         ::testing::Values(RefusalCase{EPERM, settime::kRefused},
                                           RefusalCase{EINVAL, settime::kSystemError}),
                         [](const auto& c) { return case_names::ErrnoName(c.param.err); });

// A system that cannot set a frequency (a caller that left it out) sets none.
TEST(ServeFrequency, WithoutTheCallIsRefusedAfterTheRecord) {
  FakeSystem fake;
  settime::System system = fake.Make();
  // Leaves the function empty, so Serve has to check it before calling; the outcome is the same as
  // when the kernel answers EINVAL.
  system.frequency = nullptr;
  std::string error;
  int cause = 0;
  EXPECT_EQ(settime::Serve(Frequency(20000), system, error, &cause), settime::kSystemError);
  EXPECT_EQ(cause, EINVAL);
}

// The frequency's change takes the same lock as every other: none while another is under way.
TEST(ServeFrequency, WaitsForTheClocksLock) {
  FakeSystem first;
  FakeSystem second;
  settime::System secondSystem = second.Make();
  // Both systems now share one lock file, which makes them compete as two helpers would.
  secondSystem.lockPath = first.dir.File("clock.lock");
  // The second request runs inside the first, which cannot release the lock until it returns, so
  // the wait has to run out; 20 ms keeps that short.
  secondSystem.lockWait = std::chrono::milliseconds{20};
  // Starts as success, so the check below fails if the second request was never made.
  settime::ExitStatus secondStatus = settime::kSet;
  std::string secondError;
  settime::System firstSystem = first.Make();
  // The step is made while the first request holds the lock, which makes it the moment to try the
  // second.
  firstSystem.step = [&](std::chrono::nanoseconds) {
    secondStatus = settime::Serve(Frequency(20000), secondSystem, secondError);
    return 0;
  };
  settime::Request step;
  step.kind = settime::Request::Kind::kStep;
  step.offset = std::chrono::seconds{1};
  std::string error;
  EXPECT_EQ(settime::Serve(step, firstSystem, error), settime::kSet) << error;
  EXPECT_EQ(secondStatus, settime::kSystemError);
  // The second request gave up before it even read the clock.
  EXPECT_EQ(second.read, 0u);
  // The prefix covers both the query "frequency?" and the change itself; a log entry would be
  // allowed.
  for (const std::string& call : second.calls) EXPECT_FALSE(call.starts_with("frequency")) << call;
}

}  // namespace
