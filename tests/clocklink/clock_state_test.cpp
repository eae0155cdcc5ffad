// CClockState: the command texts, and sending a command with every character
// echoed, against the simulated clock.

#include "clocklink/clock_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <ostream>
#include <optional>
#include <string>

#include "case_names.h"
#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "fixtures.h"
#include "sim/sim_clock.h"
#include "win32/clock_seam.h"
#include "scoped.h"

namespace {

using sim::ClockConfig;
using sim::EchoMode;

// Far above an echo's round trip (tens of microseconds), even on a busy
// machine: every echo the clock sends is back before it is looked for.
constexpr int kCharDelayMs = 100;

struct TextCase {
  int command;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << "command " << c.command << " -> " << ::testing::PrintToString(c.text);
}

class FormatCommandTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FormatCommandTest, GivesTheCommandsText) {
  const CClockState clockState;
  CString text = "left over";
  clockState.FormatCommand(text, GetParam().command);
  EXPECT_EQ(text.str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(CommandTable, FormatCommandTest,
                         ::testing::Values(TextCase{0, "1,4410XO"}, TextCase{1, "1,4410XT"},
                                           TextCase{2, "1,4410XR"}, TextCase{3, "1,4410XS"},
                                           TextCase{4, "0,0,4410XZ"}, TextCase{5, "1,4410XX"},
                                           TextCase{6, "v"}, TextCase{7, "TU"}, TextCase{9, "b0"},
                                           TextCase{10, ""}, TextCase{-1, ""}),
                         [](const ::testing::TestParamInfo<TextCase>& c) {
                           return "Command" + case_names::Signed(c.param.command);
                         });

struct LocalTimeCase {
  const char* zone;
  const char* text;
};

void PrintTo(const LocalTimeCase& c, std::ostream* os) { *os << "TZ=" << c.zone; }

class SetTimeCommandTest : public ::testing::TestWithParam<LocalTimeCase> {};

// The command carries the local time, to the minute.
TEST_P(SetTimeCommandTest, CarriesTheLocalDateAndTime) {
  std::tm utc{};
  utc.tm_year = 1999 - 1900;
  utc.tm_mon = 3 - 1;
  utc.tm_mday = 9;
  utc.tm_hour = 22;
  utc.tm_min = 47;
  utc.tm_sec = 31;
  const ScopedNow now(timespec{timegm(&utc), 0});
  const ScopedEnv zone("TZ", GetParam().zone);
  const CClockState clockState;
  CString text;
  clockState.FormatCommand(text, 8);
  EXPECT_EQ(text.str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Zones, SetTimeCommandTest,
                         ::testing::Values(LocalTimeCase{"UTC", "1999:03:09:22:47TS"},
                                           LocalTimeCase{"EST5", "1999:03:09:17:47TS"}),
                         [](const ::testing::TestParamInfo<LocalTimeCase>& c) {
                           return case_names::FromText(c.param.zone);
                         });

class WriteCommandTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    profile_.Set(keys::kCommunication, keys::kCharDelay, kCharDelayMs);
    clock_ = fixtures::StartClock();
    ASSERT_NE(clock_, nullptr);
    port_ = std::make_unique<CCommPort>();
    ASSERT_TRUE(port_->Open(clock_->DevicePath().c_str()));
  }

  // Everything the clock received, once a well-echoed "TU" has followed:
  // whatever an earlier command sent has reached the clock by then.
  std::string ReceivedBeforeTU() {
    clock_->SetConfig(ClockConfig{});
    EXPECT_TRUE(clockState_.WriteCommand(*port_, 7, 1));
    std::string received = clock_->Received();
    EXPECT_TRUE(received.ends_with("TU")) << received;
    return received.substr(0, received.size() - 2);
  }

  std::unique_ptr<sim::SimClock> clock_;
  std::unique_ptr<CCommPort> port_;
  CClockState clockState_;
};

TEST_F(WriteCommandTest, EachCharacterEchoedGoesOutOnce) {
  EXPECT_TRUE(clockState_.WriteCommand(*port_, 7, 5));
  EXPECT_EQ(clock_->Received(), "TU");
  EXPECT_TRUE(clockState_.WriteCommand(*port_, 9, 5));
  EXPECT_EQ(clock_->Received(), "TUb0");
}

// Taken as unsigned, -1 would be a pause of seven weeks before the first echo
// is looked for; it is the default pause instead.
TEST_F(WriteCommandTest, ANegativePauseIsTheDefaultPause) {
  profile_.Set(keys::kCommunication, keys::kCharDelay, -1);
  EXPECT_TRUE(clockState_.WriteCommand(*port_, 7, 1));
  EXPECT_EQ(clock_->Received(), "TU");
}

// Stray bytes in the receive queue (here a flood the clock sent after its
// reply) must not pass for an echo: each command starts from empty queues, so
// one try per character is enough and nothing goes out twice.
TEST_F(WriteCommandTest, StrayBytesBeforeACommandAreNotTakenForItsEcho) {
  ClockConfig flood;
  flood.noReply = true;
  flood.floodBytes = 8;
  clock_->SetConfig(flood);
  ASSERT_TRUE(clockState_.WriteCommand(*port_, 9, 1));
  ASSERT_TRUE(clockState_.WriteCommand(*port_, 7, 1));
  ASSERT_TRUE(clock_->WaitForIdle(std::chrono::seconds(5)));  // the flood waits for the port

  EXPECT_TRUE(clockState_.WriteCommand(*port_, 9, 1));
  EXPECT_EQ(clock_->Received(), "b0TUb0");
}

struct FailCase {
  const char* name;
  ClockConfig config;
  int command;
  int tries;
  const char* received;  // by the clock, in order
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class WriteCommandFailTest : public WriteCommandTest,
                             public ::testing::WithParamInterface<FailCase> {};

TEST_P(WriteCommandFailTest, IsFalseAndSendsWhatTheTriesAllow) {
  const FailCase& c = GetParam();
  clock_->SetConfig(c.config);
  EXPECT_FALSE(clockState_.WriteCommand(*port_, c.command, c.tries));
  EXPECT_EQ(ReceivedBeforeTU(), c.received);
}

ClockConfig Echo(EchoMode mode, std::string only = {}) {
  ClockConfig config;
  config.echo = mode;
  config.echoOnly = std::move(only);
  return config;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteCommandFailTest,
    ::testing::Values(
        FailCase{"WrongEchoRetried", Echo(EchoMode::Wrong), 7, 3, "TTTUUU"},
        FailCase{"NoEcho", Echo(EchoMode::None), 7, 2, "TTUU"},
        // Only the last character came back: the clock never got "b", so the
        // command failed, though the rest of it still went out.
        FailCase{"EarlierCharacterNeverEchoed", Echo(EchoMode::Partial, "0"), 9, 2, "bb0"},
        FailCase{"NoTries", ClockConfig{}, 7, 0, ""},
        FailCase{"NegativeTries", ClockConfig{}, 7, -1, ""},
        FailCase{"CommandAboveTheTable", ClockConfig{}, 10, 5, ""},
        FailCase{"NegativeCommand", ClockConfig{}, -1, 5, ""}),
    [](const ::testing::TestParamInfo<FailCase>& c) { return c.param.name; });

TEST_F(WriteCommandTest, ClosedPortSendsNothing) {
  port_->Close();
  EXPECT_FALSE(clockState_.WriteCommand(*port_, 7, 5));
  ASSERT_TRUE(port_->Open(clock_->DevicePath().c_str()));
  EXPECT_EQ(ReceivedBeforeTU(), "");
  EXPECT_TRUE(boxes_.Texts().empty());
}

}  // namespace
