// The helper's work with its system calls replaced: the clock is asked once,
// with the time given, and the system log gets who, before and after.

#include <syslog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.h"
#include "settime/serve.h"

namespace {

struct LogLine {
  int priority;
  std::string text;
};

// A system whose clock reads 1700000000.5 s, then 1800000000.25 s, ..., and
// whose step and slew answer with `answer`.
struct FakeSystem {
  int answer = 0;
  std::vector<timespec> steps;
  std::vector<timeval> slews;
  std::vector<LogLine> log;
  std::vector<timespec> readings{{1700000000, 500000000}, {1800000000, 250000000}};
  std::size_t read = 0;

  settime::System Make() {
    settime::System system;
    system.now = [this] { return readings.at(read++ % readings.size()); };
    system.step = [this](const timespec& when) {
      steps.push_back(when);
      return answer;
    };
    system.slew = [this](const timeval& delta, timeval& left) {
      slews.push_back(delta);
      left = timeval{0, -1500};
      return answer;
    };
    system.log = [this](int priority, const std::string& text) { log.push_back({priority, text}); };
    system.uid = 1000;
    system.userName = "alice";
    return system;
  }
};

settime::Request Step(time_t seconds, long nanoseconds) {
  settime::Request request;
  request.kind = settime::Request::Kind::kStep;
  request.when = timespec{seconds, nanoseconds};
  return request;
}

settime::Request Slew(long long microseconds) {
  settime::Request request;
  request.kind = settime::Request::Kind::kSlew;
  request.delta = std::chrono::microseconds{microseconds};
  return request;
}

TEST(Serve, AStepSetsTheTimeOnceAndLogsWhoBeforeAndAfter) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Step(1750000000, 123456789), fake.Make(), error), settime::kSet);
  ASSERT_EQ(fake.steps.size(), 1u);
  EXPECT_EQ(fake.steps[0].tv_sec, 1750000000);
  EXPECT_EQ(fake.steps[0].tv_nsec, 123456789);
  EXPECT_TRUE(fake.slews.empty());
  EXPECT_EQ(error, "");
  ASSERT_EQ(fake.log.size(), 1u);
  EXPECT_EQ(fake.log[0].priority, LOG_NOTICE);
  EXPECT_EQ(fake.log[0].text,
            "user alice (uid 1000) stepped the clock: before 2023-11-14T22:13:20.500000000Z, "
            "after 2027-01-15T08:00:00.250000000Z");
}

TEST(Serve, ASlewStartsOnceAndLogsTheOffsetAndWhatItReplaced) {
  FakeSystem fake;
  std::string error;
  EXPECT_EQ(settime::Serve(Slew(-1250000 / 5), fake.Make(), error), settime::kSet);
  ASSERT_EQ(fake.slews.size(), 1u);
  EXPECT_EQ(fake.slews[0].tv_sec, 0);
  EXPECT_EQ(fake.slews[0].tv_usec, -250000);
  EXPECT_TRUE(fake.steps.empty());
  ASSERT_EQ(fake.log.size(), 1u);
  EXPECT_EQ(fake.log[0].priority, LOG_NOTICE);
  EXPECT_EQ(fake.log[0].text,
            "user alice (uid 1000) slewed the clock by -250000 us (replacing -1500 us still to "
            "run): before 2023-11-14T22:13:20.500000000Z, after 2027-01-15T08:00:00.250000000Z");
}

TEST(Serve, AUserWithoutANameIsLoggedByNumber) {
  FakeSystem fake;
  settime::System system = fake.Make();
  system.uid = 4242;
  system.userName.clear();
  std::string error;
  settime::Serve(Step(1750000000, 0), system, error);
  ASSERT_EQ(fake.log.size(), 1u);
  EXPECT_TRUE(fake.log[0].text.starts_with("user ? (uid 4242) stepped the clock")) << fake.log[0].text;
}

struct RefusalCase {
  int err;
  settime::ExitStatus status;
};

class ServeRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ServeRefused, AStepGivesItsStatusCauseAndAWarning) {
  FakeSystem fake;
  fake.answer = GetParam().err;
  std::string error;
  EXPECT_EQ(settime::Serve(Step(1750000000, 0), fake.Make(), error), GetParam().status);
  EXPECT_EQ(fake.steps.size(), 1u) << "asked once, never again";
  EXPECT_EQ(error, std::string("the clock was not set: ") + std::strerror(GetParam().err));
  ASSERT_EQ(fake.log.size(), 1u);
  EXPECT_EQ(fake.log[0].priority, LOG_WARNING);
  EXPECT_EQ(fake.log[0].text, std::string("user alice (uid 1000) could not step the clock to "
                                          "2025-06-15T15:06:40.000000000Z (") +
                                  std::strerror(GetParam().err) +
                                  "); the time was 2023-11-14T22:13:20.500000000Z");
}

TEST_P(ServeRefused, ASlewGivesItsStatusCauseAndAWarning) {
  FakeSystem fake;
  fake.answer = GetParam().err;
  std::string error;
  EXPECT_EQ(settime::Serve(Slew(3000), fake.Make(), error), GetParam().status);
  EXPECT_EQ(fake.slews.size(), 1u);
  EXPECT_EQ(error, std::string("the clock was not slewed: ") + std::strerror(GetParam().err));
  ASSERT_EQ(fake.log.size(), 1u);
  EXPECT_EQ(fake.log[0].priority, LOG_WARNING);
  EXPECT_TRUE(fake.log[0].text.starts_with("user alice (uid 1000) could not slew the clock by +3000 us ("))
      << fake.log[0].text;
}

INSTANTIATE_TEST_SUITE_P(Errors, ServeRefused,
                         ::testing::Values(RefusalCase{EPERM, settime::kRefused},
                                           RefusalCase{EINVAL, settime::kSystemError},
                                           RefusalCase{EFAULT, settime::kSystemError}),
                         [](const auto& c) { return case_names::ErrnoName(c.param.err); });

}  // namespace
