// The simulated clock seen from the program's side of its pseudo-terminal.
#include "sim/sim_clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/program_side.h"
#include "sim/time_line_text.h"

namespace {

using namespace std::chrono_literals;
using simtest::kPatience;
using simtest::ProgramSide;

std::unique_ptr<sim::SimClock> StartedClock(const sim::ClockConfig& config = {}) {
  auto clock = std::make_unique<sim::SimClock>(config);
  std::string error;
  EXPECT_TRUE(clock->Start(&error)) << error;
  return clock;
}

// Second of the UTC day of the system clock plus `offset`, cut to whole seconds.
long long SecondOfDay(std::chrono::milliseconds offset) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000 +
                       offset.count();
  return ((ms / 1000) % 86'400 + 86'400) % 86'400;
}

// Seconds forward from second `from` of the day to second `to`, across midnight.
long long SecondsFrom(long long from, long long to) {
  return ((to - from) % 86'400 + 86'400) % 86'400;
}

TEST(SimClock, EchoesEveryByteValueUnchanged) {
  auto clock = StartedClock();
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen()) << clock->DevicePath();
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);

  ASSERT_TRUE(port.Write(all));
  EXPECT_EQ(port.Read(all.size()), all);
  EXPECT_EQ(clock->Received(), all);
  EXPECT_EQ(clock->RepliesSent(), 0u);  // "TU" is in there, but no "b0" before it
}

class TimeLineOffsets : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(TimeLineOffsets, FollowsB0ThenTuWithTheOffsetTime) {
  const auto offset = GetParam();
  sim::ClockConfig config;
  config.offset = offset;
  config.firstNumber = -17;
  auto clock = StartedClock(config);
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());

  ASSERT_EQ(port.Exchange("b0"), "b0");
  const long long before = SecondOfDay(offset);
  ASSERT_EQ(port.Exchange("TU"), "TU");
  const std::string line = port.Read(sizeof "-17:HH:MM:SS\r\n" - 1);
  const long long after = SecondOfDay(offset);

  const auto fields = simtest::ParseTimeLine(line);
  ASSERT_TRUE(fields) << line;
  EXPECT_EQ(fields->first, -17);
  // The line was made between the two readings of the clock, whichever
  // second (or midnight) lies between them.
  const long long sent = fields->SecondOfDay();
  EXPECT_LE(SecondsFrom(before, sent), SecondsFrom(before, after))
      << line << " before " << before << " after " << after;
  EXPECT_EQ(clock->RepliesSent(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TimeLineOffsets,
                         ::testing::Values(0ms, 3h + 25min + 17s, -7h, 23h + 59min + 59s + 500ms,
                                           -30 * 24h));

// What the clock sends back for one input, for each way it can be set.
struct Answer {
  const char* name;
  sim::ClockConfig config;
  std::string input;
  std::string echo;
  enum { None, TimeLine, Exact } reply;
  std::string exact;  // for Exact
  std::size_t flood;
};

void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

sim::ClockConfig With(void (*set)(sim::ClockConfig&)) {
  sim::ClockConfig c;
  set(c);
  return c;
}

class Answers : public ::testing::TestWithParam<Answer> {};

TEST_P(Answers, AreExactlyWhatTheClockIsSetFor) {
  const Answer& a = GetParam();
  auto clock = StartedClock(a.config);
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());

  const std::size_t replySize =
      a.reply == Answer::None ? 0 : a.reply == Answer::Exact ? a.exact.size() : sizeof "5:HH:MM:SS\r\n" - 1;
  const std::size_t expected = a.echo.size() + replySize + a.flood;
  ASSERT_TRUE(port.Write(a.input));
  const std::string got = port.Read(expected);
  ASSERT_EQ(got.size(), expected) << got;

  // Nothing more: once everything the clock had to send is out, the echo of
  // a marker byte must be the very next byte.
  ASSERT_TRUE(clock->WaitForReceived(a.input.size(), kPatience));
  ASSERT_TRUE(clock->WaitForIdle(kPatience));
  clock->SetConfig({});
  ASSERT_TRUE(port.Write("#"));
  EXPECT_EQ(port.Read(1), "#");

  EXPECT_EQ(got.substr(0, a.echo.size()), a.echo);
  const std::string reply = got.substr(a.echo.size(), replySize);
  if (a.reply == Answer::TimeLine) {
    const auto fields = simtest::ParseTimeLine(reply);
    EXPECT_TRUE(fields && fields->first == 5) << reply;
  } else {
    EXPECT_EQ(reply, a.exact);
  }
  const std::string flood = got.substr(a.echo.size() + replySize);
  EXPECT_TRUE(std::all_of(flood.begin(), flood.end(), [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_EQ(clock->RepliesSent(), a.reply == Answer::None ? 0u : 1u);
  EXPECT_EQ(clock->Received(), a.input + "#");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        Answer{"normal", {}, "b0TU", "b0TU", Answer::TimeLine, "", 0},
        Answer{"retried_characters", {}, "bbb0TTU", "bbb0TTU", Answer::TimeLine, "", 0},
        Answer{"TU_without_b0", {}, "TU", "TU", Answer::None, "", 0},
        Answer{"no_echo", With([](auto& c) { c.echo = sim::EchoMode::None; }), "b0TU", "",
               Answer::TimeLine, "", 0},
        Answer{"wrong_echo", With([](auto& c) { c.echo = sim::EchoMode::Wrong; }), "b0TU",
               "B\x10tu", Answer::TimeLine, "", 0},
        Answer{"partial_echo",
               With([](auto& c) {
                 c.echo = sim::EchoMode::Partial;
                 c.echoOnly = "0U";
               }),
               "b0TU", "0U", Answer::TimeLine, "", 0},
        Answer{"late_echo", With([](auto& c) { c.echoDelay = 20ms; }), "b0TU", "b0TU",
               Answer::TimeLine, "", 0},
        Answer{"late_reply", With([](auto& c) { c.replyDelay = 50ms; }), "b0TU", "b0TU",
               Answer::TimeLine, "", 0},
        Answer{"no_reply", With([](auto& c) { c.noReply = true; }), "b0TU", "b0TU", Answer::None,
               "", 0},
        Answer{"fixed_reply", With([](auto& c) { c.fixedReply = "7:01:02:03\r\n"; }), "b0TU",
               "b0TU", Answer::Exact, "7:01:02:03\r\n", 0},
        Answer{"fixed_reply_cut",
               With([](auto& c) {
                 c.fixedReply = "7:01:02:03\r\n";
                 c.cutReplyAt = 7;
               }),
               "b0TU", "b0TU", Answer::Exact, "7:01:02", 0},
        Answer{"time_line_cut", With([](auto& c) { c.cutReplyAt = 2; }), "b0TU", "b0TU",
               Answer::Exact, "5:", 0},
        Answer{"garbage", With([](auto& c) { c.garbage = true; }), "b0TU", "b0TU", Answer::Exact,
               "\x07??:zz\xff\r\n", 0},
        Answer{"flood", With([](auto& c) { c.floodBytes = 1000; }), "b0TU", "b0TU",
               Answer::TimeLine, "", 1000},
        Answer{"flood_beyond_the_terminal_buffers", With([](auto& c) { c.floodBytes = 300'000; }),
               "b0TU", "b0TU", Answer::TimeLine, "", 300'000},
        Answer{"flood_without_reply",
               With([](auto& c) {
                 c.noReply = true;
                 c.floodBytes = 50;
               }),
               "b0TU", "b0TU", Answer::None, "", 50}),
    [](const auto& p) { return std::string(p.param.name); });

// Asks for the time once "b0T" is through: what came back after "U" (its echo
// and `replyBytes` more) and how long after writing "U" all of it had arrived.
struct Asked {
  std::string back;
  std::chrono::steady_clock::duration took;
};

Asked AskForTheTime(ProgramSide& port, std::size_t replyBytes) {
  Asked asked;
  if (port.Exchange("b0T") != "b0T") return asked;
  const auto start = std::chrono::steady_clock::now();
  if (!port.Write("U")) return asked;
  asked.back = port.Read(1 + replyBytes);
  asked.took = std::chrono::steady_clock::now() - start;
  return asked;
}

TEST(SimClock, JitterAddsAFreshRandomPauseToEachReplyDelay) {
  constexpr auto kReplyDelay = 30ms;
  constexpr int kReplies = 12;
  sim::ClockConfig config;
  config.replyDelay = kReplyDelay;
  config.jitter = 200ms;
  auto clock = StartedClock(config);
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());

  std::vector<std::chrono::steady_clock::duration> took;
  for (int i = 0; i < kReplies; ++i) {
    const Asked asked = AskForTheTime(port, 12);
    ASSERT_EQ(asked.back.substr(0, 1), "U") << "reply " << i;
    ASSERT_TRUE(simtest::ParseTimeLine(asked.back.substr(1)))
        << "reply " << i << ": " << asked.back;
    // The jitter only ever adds to the reply delay.
    EXPECT_GE(asked.took, kReplyDelay) << "reply " << i;
    took.push_back(asked.took);
  }
  // The draws are uniform over 200 ms. Unless the scheduling noise between
  // two replies exceeds 20 ms, this fails only when all twelve draws fall
  // within 40 ms of each other: probability below 12 * 0.2^11 < 3e-7.
  const auto [least, most] = std::minmax_element(took.begin(), took.end());
  EXPECT_GT(*most - *least, 20ms);
  EXPECT_EQ(clock->RepliesSent(), static_cast<std::size_t>(kReplies));
}

// The reply takes as long as it would on a serial line set as the program's
// side set it. Of the framing a pseudo-terminal keeps only the stop bits:
// Linux makes it 8 data bits without parity whatever the program asks for.
struct OnTheLine {
  const char* name;
  speed_t speed;
  tcflag_t framing;  // CSTOPB or nothing
  sim::ClockConfig config;
  std::string exact;  // the reply; empty for a time line
  std::chrono::milliseconds least;  // bytes x bits per byte / speed
};

void PrintTo(const OnTheLine& c, std::ostream* os) { *os << c.name; }

class RepliesOnTheLine : public ::testing::TestWithParam<OnTheLine> {};

TEST_P(RepliesOnTheLine, TakeTheirTransmissionTime) {
  const OnTheLine& c = GetParam();
  auto clock = StartedClock(c.config);
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.SetLine(c.speed, c.framing));

  const std::size_t replyBytes = c.exact.empty() ? 12 : c.exact.size();
  ASSERT_EQ(port.Exchange("b0T"), "b0T");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(port.Exchange("U"), "U");
  // A reply still crossing the line keeps the clock busy.
  ASSERT_TRUE(clock->WaitForReceived(4, kPatience));
  ASSERT_TRUE(clock->WaitForIdle(kPatience));
  EXPECT_GE(std::chrono::steady_clock::now() - start, c.least) << "idle too early";
  const std::string reply = port.Read(replyBytes);
  EXPECT_GE(std::chrono::steady_clock::now() - start, c.least) << "arrived too early";

  if (c.exact.empty()) {
    EXPECT_TRUE(simtest::ParseTimeLine(reply)) << reply;
  } else {
    EXPECT_EQ(reply, c.exact);
  }
  EXPECT_EQ(clock->RepliesSent(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepliesOnTheLine,
    ::testing::Values(
        OnTheLine{"time_line_1200_8N1", B1200, CS8, {}, "", 100ms},
        OnTheLine{"time_line_1200_8N2", B1200, CS8 | CSTOPB, {}, "", 110ms},
        OnTheLine{"time_line_600_8N1", B600, CS8, {}, "", 200ms},
        OnTheLine{"time_line_115200_8N1", B115200, CS8, {}, "", 1ms},
        OnTheLine{"fixed_reply_1200_8N1", B1200, CS8,
                  With([](auto& c) { c.fixedReply = "5:12:34:56\r\n5:12:34:57\r\n"; }),
                  "5:12:34:56\r\n5:12:34:57\r\n", 200ms},
        OnTheLine{"cut_reply_1200_8N1", B1200, CS8,
                  With([](auto& c) {
                    c.fixedReply = "7:01:02:03\r\n";
                    c.cutReplyAt = 3;
                  }),
                  "7:0", 25ms},
        OnTheLine{"garbage_1200_8N1", B1200, CS8, With([](auto& c) { c.garbage = true; }),
                  "\x07??:zz\xff\r\n", 75ms}),
    [](const auto& p) { return std::string(p.param.name); });

// Paced, the reply comes one byte per character time, as from a UART; unpaced,
// it comes whole as soon as it starts going out, as from a USB or network
// port, whatever speed the line is set to. At 300 baud each byte takes 33 ms:
// what is waiting once the first byte is in tells the two apart.
struct PacingCase {
  const char* name;
  sim::Pacing pacing;
  bool whole;  // the rest of the line is in as soon as its first byte is
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class RepliesPaced : public ::testing::TestWithParam<PacingCase> {};

TEST_P(RepliesPaced, ArriveByteByByteOrWhole) {
  sim::ClockConfig config;
  config.pacing = GetParam().pacing;
  auto clock = StartedClock(config);
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.SetLine(B300, CS8));
  constexpr std::chrono::microseconds kByteTime{33'334};  // 10 bits at 300 baud

  ASSERT_EQ(port.Exchange("b0T"), "b0T");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(port.Exchange("U"), "U");
  std::string line = port.Read(1);
  const auto first = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(line.size(), 1u);
  int waiting = 0;
  ASSERT_EQ(ioctl(port.Fd(), FIONREAD, &waiting), 0);
  if (GetParam().whole) {
    EXPECT_EQ(waiting, 11);
  } else {
    EXPECT_GE(first, kByteTime) << "the first byte came sooner than the line carries it";
    EXPECT_LT(waiting, 11);
  }
  line += port.Read(11);
  EXPECT_TRUE(simtest::ParseTimeLine(line)) << line;
  EXPECT_EQ(clock->RepliesSent(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, RepliesPaced,
                         ::testing::Values(PacingCase{"paced_at_the_line_speed", sim::Pacing::Line, false},
                                           PacingCase{"unpaced", sim::Pacing::AtOnce, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The time line carries the time when its first byte went out, not when its
// last byte arrived. At 50 baud it spends 2.4 s on the line, so the second it
// names is at the latest that of 2.4 s before it was read, whichever second
// the test runs in; a clock that read the time as the last byte went out
// would name a later one, unless reading the line took more than 1.4 s.
TEST(SimClock, TimeLineCarriesTheTimeItStartedGoingOut) {
  constexpr std::chrono::milliseconds kOnTheLine = 2400ms;  // 12 bytes x 10 bits / 50 baud
  constexpr std::chrono::milliseconds kOffset = 5h + 3min;
  sim::ClockConfig config;
  config.offset = kOffset;
  auto clock = StartedClock(config);
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.SetLine(B50, CS8));

  ASSERT_EQ(port.Exchange("b0T"), "b0T");
  const long long before = SecondOfDay(kOffset);
  ASSERT_EQ(port.Exchange("U"), "U");
  const std::string line = port.Read(12);
  const long long latest = SecondOfDay(kOffset - kOnTheLine);

  const auto fields = simtest::ParseTimeLine(line);
  ASSERT_TRUE(fields) << line;
  const long long sent = fields->SecondOfDay();
  EXPECT_LE(SecondsFrom(before, sent), SecondsFrom(before, latest))
      << line << " before " << before << " latest " << latest;
}

// Both ways of hanging up leave the program's side with what an unplugged
// device gives: hang-up, end of file, and EIO on write.
class HangUp : public ::testing::TestWithParam<bool> {};

TEST_P(HangUp, GivesTheProgramSideHangUpEndOfFileAndEio) {
  const bool afterBytes = GetParam();
  sim::ClockConfig config;
  if (afterBytes) config.hangUpAfter = 3;
  auto clock = StartedClock(config);
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());

  ASSERT_EQ(port.Exchange("b0"), "b0");
  EXPECT_FALSE(clock->HungUp());
  if (afterBytes) {
    ASSERT_TRUE(port.Write("T"));
  } else {
    clock->HangUp();
    EXPECT_TRUE(clock->HungUp());
  }

  EXPECT_TRUE(port.WaitFor(POLLIN) & POLLHUP);
  ASSERT_TRUE(clock->WaitForHangUp(kPatience));
  char byte;
  EXPECT_EQ(read(port.Fd(), &byte, 1), 0);
  errno = 0;
  EXPECT_EQ(write(port.Fd(), "U", 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(clock->Received(), afterBytes ? "b0T" : "b0");
}

INSTANTIATE_TEST_SUITE_P(Ways, HangUp, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "AfterNBytes" : "Now"; });

TEST(SimClock, KeepsServingWhenTheProgramClosesAndReopensItsSide) {
  auto clock = StartedClock();
  for (int run = 1; run <= 2; ++run) {
    ProgramSide port(clock->DevicePath());
    ASSERT_TRUE(port.IsOpen()) << "run " << run << ": " << port.OpenErrno();
    ASSERT_EQ(port.Exchange("b0TU"), "b0TU") << "run " << run;
    EXPECT_EQ(port.Read(12).size(), 12u) << "run " << run;
  }
  EXPECT_EQ(clock->RepliesSent(), 2u);
  EXPECT_FALSE(clock->HungUp());
}

TEST(SimClock, NewConfigurationTakesEffectForTheNextByte) {
  auto clock = StartedClock();
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_EQ(port.Exchange("b"), "b");

  sim::ClockConfig wrong;
  wrong.echo = sim::EchoMode::Wrong;
  wrong.firstNumber = 9;
  clock->SetConfig(wrong);
  EXPECT_EQ(clock->Config().echo, sim::EchoMode::Wrong);
  EXPECT_EQ(clock->Config().firstNumber, 9);
  EXPECT_EQ(port.Exchange("0"), "\x10");
}

TEST(SimClock, ClearReceivedForgetsTheBytesButNotTheCommandsSeen) {
  auto clock = StartedClock();
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_EQ(port.Exchange("b0"), "b0");
  ASSERT_EQ(clock->Received(), "b0");

  clock->ClearReceived();
  EXPECT_EQ(clock->Received(), "");
  EXPECT_FALSE(clock->WaitForReceived(1, 0ms));
  ASSERT_EQ(port.Exchange("TU"), "TU");
  EXPECT_TRUE(clock->WaitForReceived(2, 0ms));
  EXPECT_EQ(clock->Received(), "TU");
  EXPECT_EQ(port.Read(12).size(), 12u);
  EXPECT_EQ(clock->RepliesSent(), 1u);
}

TEST(SimClock, LogsEachReceivedChunkAndEachReply) {
  sim::ClockConfig config;
  config.fixedReply = "5:12:34:56\r\n";
  config.floodBytes = 3;
  auto clock = StartedClock(config);
  std::mutex mutex;
  std::vector<std::string> lines;
  clock->SetLog([&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  ProgramSide port(clock->DevicePath());
  ASSERT_TRUE(port.IsOpen());

  ASSERT_EQ(port.Exchange("b0TU"), "b0TU");
  ASSERT_EQ(port.Read(12 + 3), "5:12:34:56\r\n012");
  clock->SetLog({});
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines, (std::vector<std::string>{"rx 62  b", "rx 30  0", "rx 54  T", "rx 55  U",
                                             "tx 5:12:34:56\\r\\n", "tx flood of 3 bytes"}));
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  const int own = dirfd(dir);
  closedir(dir);
  fds.erase(own);
  return fds;
}

TEST(SimClock, StopHangsUpJoinsAndLeavesNoDescriptorBehind) {
  const std::set<int> before = OpenDescriptors();
  auto clock = StartedClock();
  std::size_t opened = 0;
  for (const int fd : OpenDescriptors()) {
    if (!before.count(fd)) {
      ++opened;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
  }
  EXPECT_GE(opened, 2u);  // the master and the clock's own slave at least
  {
    ProgramSide port(clock->DevicePath());
    ASSERT_TRUE(port.IsOpen());
    ASSERT_EQ(port.Exchange("b"), "b");

    clock->Stop();
    EXPECT_TRUE(port.WaitFor(POLLIN) & POLLHUP);
  }
  clock.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
