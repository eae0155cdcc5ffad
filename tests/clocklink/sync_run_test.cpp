// The synchronisation run, end to end through the simulated clock. "Now" is
// fixed and the clock setter records instead of setting, so nothing depends on
// the wall clock and the real clock is never touched.

#include "clocklink/sync_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "fixtures.h"
#include "scoped.h"
#include "sim/sim_clock.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/fault.h"
#include "win32/messages.h"
#include "win32/unique_fd.h"

namespace {

using sim::ClockConfig;
using sim::EchoMode;
using platform::fault::Call;

constexpr auto kWait = std::chrono::seconds(5);
// Far above an echo's round trip (tens of microseconds), even on a busy
// machine: every echo the clock sends is back before it is looked for.
constexpr int kCharDelayMs = 100;

timespec ToTimespec(const SYSTEMTIME& t) {
  return Utc(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

std::string Show(const timespec& t) {
  char text[64];
  std::tm tm{};
  gmtime_r(&t.tv_sec, &tm);
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text, n) + "." + std::to_string(t.tv_nsec) + "ns";
}

ClockConfig Reply(const char* text) {
  ClockConfig config;
  config.fixedReply = text;
  return config;
}

ClockConfig Echo(EchoMode mode, std::string only = {}) {
  ClockConfig config;
  config.echo = mode;
  config.echoOnly = std::move(only);
  return config;
}

struct Message {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class SyncRunTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    profile_.Set(keys::kCommunication, keys::kCharDelay, kCharDelayMs);
    profile_.Set(keys::kCommunication, keys::kReadTimeOut, 20);  // a read left under way gives up soon
    // The command clock's exchange step by step; finding the kind has its own suite.
    profile_.Set(keys::kClock, keys::kKind, keys::kKindCommand);
    previousReader_ = platform::SetClockReader([this] { return now_; });
    previousSetter_ = platform::SetClockSetter([this](const timespec& when) {
      set_.push_back(Show(when));
      return 0;
    });
    previousDispatcher_ = platform::SetMessageDispatcher([this](HWND w, UINT m, WPARAM wp, LPARAM lp) {
      messages_.push_back({w, m, wp, lp});
      return LRESULT{0};
    });
    port_ = std::make_unique<CCommPort>();
  }

  void TearDown() override {
    port_.reset();
    platform::SetMessageDispatcher(previousDispatcher_);
    platform::SetClockSetter(previousSetter_);
    platform::SetClockReader(previousReader_);
    ClockLinkTest::TearDown();
  }

  bool StartClock(const ClockConfig& config) {
    clock_ = fixtures::StartClock(config);
    return clock_ != nullptr;
  }

  bool Sync() { return SyncClock(*port_, clock_->DevicePath().c_str(), status_); }

  // What the clock received, once it has read at least `expected`.
  std::string Received(const std::string& expected) {
    clock_->WaitForReceived(expected.size(), kWait);
    return clock_->Received();
  }

  bool BroadcastOnce() const {
    return messages_.size() == 1 && messages_[0].window == HWND_BROADCAST &&
           messages_[0].message == WM_TIMECHANGE && messages_[0].wParam == 0 && messages_[0].lParam == 0;
  }

  timespec now_ = Utc(2024, 5, 17, 12, 34, 50, 250);
  std::vector<std::string> set_;
  std::vector<Message> messages_;
  std::unique_ptr<sim::SimClock> clock_;
  std::unique_ptr<CCommPort> port_;
  CString status_ = "from before";

 private:
  platform::ClockReader previousReader_;
  platform::ClockSetter previousSetter_;
  platform::MessageDispatcher previousDispatcher_;
};

// Replies that all mean 12:34:56: the set time is one second later, on today's date.
class SyncRunReplyTest : public SyncRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SyncRunReplyTest, SetsTheClockOneSecondAfterTheReply) {
  ASSERT_TRUE(StartClock(Reply(GetParam())));
  EXPECT_TRUE(Sync());
  EXPECT_EQ(status_.str(), "Last UTC Time Set 12:34:57");
  EXPECT_EQ(set_, std::vector<std::string>{Show(Utc(2024, 5, 17, 12, 34, 57))});
  EXPECT_TRUE(BroadcastOnce());
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_EQ(Received("b0TU"), "b0TU");
}

INSTANTIATE_TEST_SUITE_P(Replies, SyncRunReplyTest,
                         ::testing::Values("5:12:34:56\r\n", "5:12:34:56\r", "5:12:34:56 and more",
                                           "-7:12:34:56\r\n", "+2147483647:12:34:56\r\n",
                                           "99999999999:12:34:56\r\n", "0: 12: 34: 56\r\n"));

struct FailureCase {
  const char* name;
  ClockConfig config;
  const char* status;
  const char* received;  // by the clock, in order
  int refuseRead;        // the read whose start the system refuses, counted from 0; -1: none
  DWORD refusedWith;     // ERROR_IO_PENDING: taken as under way, and never ends
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SyncRunFailureTest : public SyncRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncRunFailureTest, EndsWithTheStepsTextAndLeavesTheClock) {
  const FailureCase& c = GetParam();
  if (c.refuseRead >= 0) {
    platform::fault::Inject(Call::ReadFile, c.refusedWith, c.refuseRead);
  }
  ASSERT_TRUE(StartClock(c.config));
  EXPECT_FALSE(Sync());
  EXPECT_EQ(status_.str(), c.status);
  EXPECT_TRUE(set_.empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_EQ(Received(c.received), c.received);
}

ClockConfig NoReply() {
  ClockConfig config;
  config.noReply = true;
  return config;
}

ClockConfig Garbage() {
  ClockConfig config;
  config.garbage = true;
  return config;
}

constexpr const char* kWriteFailed = "CClockState::WriteCommand() failed!\n";
constexpr const char* kReadFailed = "Failed to read clock time from comm port.\n";
constexpr const char* kParseFailed = "Failed to parse clock time.\n";
constexpr const char* kSetFailed = "SetSystemTime() failed.\n";
constexpr const char* kSetAt123457 = "Last UTC Time Set 12:34:57";

INSTANTIATE_TEST_SUITE_P(
    Failures, SyncRunFailureTest,
    ::testing::Values(
        // Every character tried five times, and "TU" never sent.
        FailureCase{"NoEchoOfB0", Echo(EchoMode::None), kWriteFailed, "bbbbb00000", -1, 0},
        FailureCase{"NoEchoOfTU", Echo(EchoMode::Partial, "b0"), kWriteFailed, "b0TTTTTUUUUU", -1, 0},
        FailureCase{"ReadRefusedInB0", ClockConfig{}, "ReadFile", "b", 0, ERROR_GEN_FAILURE},
        FailureCase{"ReadRefusedInTU", ClockConfig{}, "ReadFile", "b0T", 2, ERROR_GEN_FAILURE},
        FailureCase{"ReplyReadRefused", ClockConfig{}, "ReadFile", "b0TU", 4, ERROR_GEN_FAILURE},
        FailureCase{"ReplyReadNeverEnds", ClockConfig{}, kReadFailed, "b0TU", 4, ERROR_IO_PENDING},
        FailureCase{"NoReply", NoReply(), kParseFailed, "b0TU", -1, 0},
        FailureCase{"ThreeNumbers", Reply("5:12:34\r\n"), kParseFailed, "b0TU", -1, 0},
        // The seconds run up to the last byte that came: "56" may have been cut to "5".
        FailureCase{"CutInTheSeconds", Reply("5:12:34:5"), kParseFailed, "b0TU", -1, 0},
        FailureCase{"NoLineEnd", Reply("5:12:34:56"), kParseFailed, "b0TU", -1, 0},
        FailureCase{"Garbage", Garbage(), kParseFailed, "b0TU", -1, 0},
        FailureCase{"Hour24", Reply("5:24:00:00\r\n"), kSetFailed, "b0TU", -1, 0},
        FailureCase{"Minute60", Reply("5:12:60:00\r\n"), kSetFailed, "b0TU", -1, 0},
        FailureCase{"Second60", Reply("5:12:34:60\r\n"), kSetFailed, "b0TU", -1, 0},
        FailureCase{"NegativeHour", Reply("5:-1:34:56\r\n"), kSetFailed, "b0TU", -1, 0},
        // One more second would make it 0: still refused.
        FailureCase{"NegativeSecond", Reply("5:12:34:-1\r\n"), kSetFailed, "b0TU", -1, 0},
        // Would wrap round to hour 12 in the record's 16 bits.
        FailureCase{"HourBeyondTheRecord", Reply("5:65548:34:56\r\n"), kSetFailed, "b0TU", -1, 0},
        // Would wrap round to 12 and 56 in an int.
        FailureCase{"HourBeyondAnInt", Reply("1:4294967308:0:0\r\n"), kSetFailed, "b0TU", -1, 0},
        FailureCase{"SecondBeyondAnInt", Reply("1:12:34:4294967352\r\n"), kSetFailed, "b0TU", -1, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& c) { return c.param.name; });

// The clock hangs up on the first byte, without its echo: the echo read finds
// the device gone, and the system refuses to start it. The pause is long
// enough for the hang-up to be complete by then.
TEST_F(SyncRunTest, HangUpEndsTheRunWithTheRefusedRead) {
  profile_.Set(keys::kCommunication, keys::kCharDelay, 250);
  ClockConfig config;
  config.hangUpAfter = 1;
  ASSERT_TRUE(StartClock(config));
  EXPECT_FALSE(Sync());
  EXPECT_EQ(status_.str(), "ReadFile");
  EXPECT_EQ(clock_->Received(), "b");
  EXPECT_TRUE(set_.empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(port_->IsOpen());
}

// A clock that holds CTS low or has sent XOFF: the drain before "b0" gives up
// at the write time-out, and the run ends instead of waiting for good.
TEST_F(SyncRunTest, HeldOutputEndsTheRunInsteadOfHangingIt) {
  profile_.Set(keys::kCommunication, keys::kWriteTimeOut, 50);
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  platform::fault::HoldOutput();
  EXPECT_FALSE(Sync());
  EXPECT_EQ(status_.str(), kWriteFailed);
  EXPECT_EQ(clock_->Received(), "");
  EXPECT_TRUE(set_.empty());
  EXPECT_FALSE(port_->IsOpen());
}

// The simulated clock's faults of timing and length, through a whole run
// (CharDelay 100 ms, 5 tries per character, the reply read 500 ms after "TU").
struct ClockFaultCase {
  const char* label;
  ClockConfig config;
  const char* status;
  const char* received;
};

void PrintTo(const ClockFaultCase& c, std::ostream* os) { *os << c.label; }

class SyncRunClockFaultTest : public SyncRunTest, public ::testing::WithParamInterface<ClockFaultCase> {};

TEST_P(SyncRunClockFaultTest, SetsTheClockOnlyFromAWholeTimelyReply) {
  const ClockFaultCase& c = GetParam();
  ASSERT_TRUE(StartClock(c.config));
  const bool set = Sync();
  EXPECT_EQ(status_.str(), c.status);
  if (std::string(c.status) == kSetAt123457) {
    EXPECT_TRUE(set);
    EXPECT_EQ(set_, std::vector<std::string>{Show(Utc(2024, 5, 17, 12, 34, 57))});
  } else {
    EXPECT_FALSE(set);
    EXPECT_TRUE(set_.empty());
  }
  EXPECT_EQ(Received(c.received), c.received);
  EXPECT_FALSE(port_->IsOpen());
}

ClockConfig Timed(std::chrono::milliseconds echoDelay, std::chrono::milliseconds replyDelay) {
  ClockConfig config = Reply("5:12:34:56\r\n");
  config.echoDelay = echoDelay;
  config.replyDelay = replyDelay;
  return config;
}

ClockConfig Flood(bool reply) {
  ClockConfig config = Reply("5:12:34:56\r\n");
  config.noReply = !reply;
  config.floodBytes = 40;
  return config;
}

ClockConfig Cut(std::size_t at) {
  ClockConfig config = Reply("5:12:34:56\r\n");
  config.cutReplyAt = at;
  return config;
}

using std::chrono_literals::operator""ms;

INSTANTIATE_TEST_SUITE_P(
    Faults, SyncRunClockFaultTest,
    ::testing::Values(
        ClockFaultCase{"LateEchoWithinThePause", Timed(20ms, 0ms), kSetAt123457, "b0TU"},
        // Every try of "b" is read before its echo comes, and so is every try of "0".
        ClockFaultCase{"EchoLaterThanEveryTry", Timed(3000ms, 0ms), kWriteFailed, "bbbbb00000"},
        ClockFaultCase{"ReplyWithinTheWait", Timed(0ms, 200ms), kSetAt123457, "b0TU"},
        ClockFaultCase{"ReplyAfterTheWait", Timed(0ms, 2000ms), kParseFailed, "b0TU"},
        // The read takes 32 bytes: the whole line and the flood's first 20.
        ClockFaultCase{"FloodAfterTheReply", Flood(true), kSetAt123457, "b0TU"},
        ClockFaultCase{"FloodWithoutAReply", Flood(false), kParseFailed, "b0TU"},
        ClockFaultCase{"ReplyCutInTheSeconds", Cut(9), kParseFailed, "b0TU"},
        ClockFaultCase{"ReplyCutAfterTheSeconds", Cut(10), kParseFailed, "b0TU"},
        ClockFaultCase{"ReplyCutInItsLineEnd", Cut(11), kSetAt123457, "b0TU"}),
    fixtures::ByLabel());

// However a run fails, and when it succeeds, it lets go of every descriptor it
// took: the port, the transfers' events, the profile and the error log.
struct Scene {
  fixtures::TestProfile& profile;
  sim::SimClock& clock;
  const TempDir& dir;
  platform::UniqueFd holder;  // another program's hold on the clock's device
};

struct LeakCase {
  const char* label;
  std::function<std::string(Scene&)> arrange;  // gives the port to open
};

void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.label; }

// The target of each open descriptor, by number.
std::vector<std::string> OpenDescriptors() {
  const std::string listing = "/proc/" + std::to_string(getpid()) + "/fd";
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target != listing) open.push_back(entry.path().filename().string() + " " + target);
  }
  std::sort(open.begin(), open.end());
  return open;
}

class SyncRunLeakTest : public SyncRunTest, public ::testing::WithParamInterface<LeakCase> {};

TEST_P(SyncRunLeakTest, LeavesNoDescriptorOpen) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  Scene scene{profile_, *clock_, dir_, {}};
  const std::string port = GetParam().arrange(scene);
  const std::vector<std::string> before = OpenDescriptors();
  SyncClock(*port_, port.c_str(), status_);
  EXPECT_EQ(OpenDescriptors(), before) << status_.str();
}

std::string Device(Scene& s) { return s.clock.DevicePath(); }

std::string Failing(Call call, Scene& s) {
  platform::fault::Inject(call, ERROR_GEN_FAILURE);
  return Device(s);
}

std::string WithMode(const char* mode, Scene& s) {
  s.profile.Set(keys::kCommunication, keys::kMode, mode);
  return Device(s);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, SyncRunLeakTest,
    ::testing::Values(
        LeakCase{"NoSuchDevice", [](Scene& s) { return s.dir.File("no-such-port"); }},
        LeakCase{"PlainFile",
                 [](Scene& s) {
                   std::ofstream(s.dir.File("plain")) << "not a port\n";
                   return s.dir.File("plain");
                 }},
        LeakCase{"DeviceThatIsNoTerminal", [](Scene&) { return std::string("/dev/null"); }},
        LeakCase{"HeldElsewhere",
                 [](Scene& s) {
                   s.holder.Reset(open(Device(s).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
                   EXPECT_EQ(flock(s.holder.Get(), LOCK_EX | LOCK_NB), 0);
                   return Device(s);
                 }},
        LeakCase{"RejectedMode", [](Scene& s) { return WithMode("baud=fast", s); }},
        LeakCase{"LineRefused", [](Scene& s) { return Failing(Call::SetCommState, s); }},
        LeakCase{"LineReadBackDiffers", [](Scene& s) { return WithMode("baud=9600 parity=e data=8 stop=1", s); }},
        LeakCase{"TimeOutsRefused", [](Scene& s) { return Failing(Call::SetCommTimeouts, s); }},
        LeakCase{"QueuesRefused", [](Scene& s) { return Failing(Call::SetupComm, s); }},
        LeakCase{"NoEcho",
                 [](Scene& s) {
                   s.clock.SetConfig(Echo(EchoMode::None));
                   return Device(s);
                 }},
        LeakCase{"ReadRefused", [](Scene& s) { return Failing(Call::ReadFile, s); }},
        LeakCase{"ReplyReadNeverEnds",
                 [](Scene& s) {
                   platform::fault::Inject(Call::ReadFile, ERROR_IO_PENDING, 4);
                   return Device(s);
                 }},
        LeakCase{"NoReply",
                 [](Scene& s) {
                   s.clock.SetConfig(NoReply());
                   return Device(s);
                 }},
        LeakCase{"TimeRefused",
                 [](Scene& s) {
                   s.clock.SetConfig(Reply("5:24:00:00\r\n"));
                   return Device(s);
                 }},
        LeakCase{"ClockSet", [](Scene& s) { return Device(s); }}),
    fixtures::ByLabel());

// A break goes out at the start of every run: its failure changes nothing, but
// both of its steps are made (clearing only follows a break that was set).
TEST_F(SyncRunTest, EveryRunSetsAndClearsABreak) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  platform::fault::Inject(Call::ClearCommBreak, ERROR_GEN_FAILURE);
  EXPECT_TRUE(Sync());
  EXPECT_EQ(platform::fault::Pending(Call::ClearCommBreak), 0) << "no break was sent";
}

TEST_F(SyncRunTest, EmptyPortNameCannotBeOpened) {
  EXPECT_FALSE(SyncClock(*port_, "", status_));
  EXPECT_EQ(status_.str(), "Couldn't open comm port!\n");
  EXPECT_TRUE(LogExists());
  EXPECT_TRUE(set_.empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(port_->IsOpen());
}

// A reply cut short is parsed from its own bytes only, never from those that
// an earlier, longer reply left behind.
TEST_F(SyncRunTest, ShortReplyAfterALongOneFails) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56 and a long tail....\r\n")));
  ASSERT_TRUE(Sync());
  clock_->SetConfig(Reply("5:12:3"));
  EXPECT_FALSE(Sync());
  EXPECT_EQ(status_.str(), kParseFailed);
  EXPECT_EQ(set_.size(), 1u);
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(SyncRunTest, OpenPortIsClosedAndReopenedByTheRun) {
  ASSERT_TRUE(StartClock(Reply("5:12:34:56\r\n")));
  ASSERT_TRUE(port_->Open(clock_->DevicePath().c_str()));
  EXPECT_TRUE(Sync());
  EXPECT_FALSE(port_->IsOpen());
}

struct DateCase {
  const char* name;
  timespec now;
  const char* reply;
  timespec set;
  const char* status;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class SyncRunDateTest : public SyncRunTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(SyncRunDateTest, SetsTheDateNearestTheComputersClock) {
  const DateCase& c = GetParam();
  now_ = c.now;
  ASSERT_TRUE(StartClock(Reply(c.reply)));
  EXPECT_TRUE(Sync()) << status_.str();
  EXPECT_EQ(set_, std::vector<std::string>{Show(c.set)});
  EXPECT_EQ(status_.str(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    AroundMidnight, SyncRunDateTest,
    ::testing::Values(
        DateCase{"ClockPastMidnightFirst", Utc(2024, 2, 28, 23, 59, 59, 500), "5:00:00:00\r\n",
                 Utc(2024, 2, 29, 0, 0, 1), "Last UTC Time Set 00:00:01"},
        DateCase{"ComputerPastMidnightFirst", Utc(2024, 3, 1, 0, 0, 10), "5:23:59:50\r\n",
                 Utc(2024, 2, 29, 23, 59, 51), "Last UTC Time Set 23:59:51"},
        DateCase{"SecondCarriesIntoToday", Utc(2024, 3, 1, 0, 0, 0, 300), "5:23:59:59\r\n",
                 Utc(2024, 3, 1, 0, 0, 0), "Last UTC Time Set 00:00:00"},
        DateCase{"SecondCarriesIntoTheNextYear", Utc(2024, 12, 31, 23, 59, 59, 800), "5:23:59:59\r\n",
                 Utc(2025, 1, 1, 0, 0, 0), "Last UTC Time Set 00:00:00"},
        DateCase{"SecondCarriesIntoMinute", Utc(2024, 5, 17, 12, 0, 0), "5:12:34:59\r\n",
                 Utc(2024, 5, 17, 12, 35, 0), "Last UTC Time Set 12:35:00"},
        DateCase{"SecondCarriesIntoHour", Utc(2024, 5, 17, 12, 0, 0), "5:12:59:59\r\n",
                 Utc(2024, 5, 17, 13, 0, 0), "Last UTC Time Set 13:00:00"},
        DateCase{"MidnightNearerTomorrow", Utc(2024, 5, 17, 13, 0, 0), "5:23:59:59\r\n",
                 Utc(2024, 5, 18, 0, 0, 0), "Last UTC Time Set 00:00:00"},
        DateCase{"LateHourNearerToday", Utc(2024, 5, 17, 12, 0, 0), "5:23:00:00\r\n",
                 Utc(2024, 5, 17, 23, 0, 1), "Last UTC Time Set 23:00:01"}),
    [](const ::testing::TestParamInfo<DateCase>& c) { return c.param.name; });

struct QueryCase {
  const char* name;
  timespec now;
  const char* reply;
  timespec clockTime;
  std::int64_t offsetMs;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryClockTest : public SyncRunTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryClockTest, ReadsTheClockWithoutSettingIt) {
  const QueryCase& c = GetParam();
  now_ = c.now;
  ASSERT_TRUE(StartClock(Reply(c.reply)));
  ClockReading reading{};
  EXPECT_TRUE(QueryClock(*port_, clock_->DevicePath().c_str(), reading, status_)) << status_.str();
  EXPECT_EQ(Show(ToTimespec(reading.clockTime)), Show(c.clockTime));
  EXPECT_EQ(Show(ToTimespec(reading.computerTime)), Show(c.now));
  EXPECT_EQ(reading.offsetMs, c.offsetMs);
  EXPECT_TRUE(set_.empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(port_->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, QueryClockTest,
    ::testing::Values(QueryCase{"ComputerBehind", Utc(2024, 5, 17, 12, 34, 56, 750), "5:12:34:56\r\n",
                                Utc(2024, 5, 17, 12, 34, 57), 250},
                      QueryCase{"ComputerAheadAcrossMidnight", Utc(2024, 3, 1, 0, 0, 1, 200),
                                "5:23:59:58\r\n", Utc(2024, 2, 29, 23, 59, 59), -2200}),
    [](const ::testing::TestParamInfo<QueryCase>& c) { return c.param.name; });

TEST_F(SyncRunTest, QueryOfATimeOutOfRangeFails) {
  ASSERT_TRUE(StartClock(Reply("5:24:00:00\r\n")));
  ClockReading reading{};
  EXPECT_FALSE(QueryClock(*port_, clock_->DevicePath().c_str(), reading, status_));
  EXPECT_EQ(status_.str(), "Clock time out of range.\n");
  EXPECT_TRUE(set_.empty());
  EXPECT_FALSE(port_->IsOpen());
}

}  // namespace
