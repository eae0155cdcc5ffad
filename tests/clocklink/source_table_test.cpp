// The table of kinds and the interface the runs read every source through:
// which row a name goes to, what a run records of a source that did not
// open, and the port's row giving the command clock's or the receiver's
// driver, which the runs then use without asking which it is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clocklink/clock_kind.h"
#include "clocklink/clock_query.h"
#include "clocklink/clock_source.h"
#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/sources/kinds.h"
#include "clocklink/sync_run.h"
#include "fixtures.h"
#include "sim/sim_clock.h"
#include "sim/sim_receiver.h"
#include "win32/clock_seam.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;
// Close enough that a wrong second or a delay not taken off would show.
constexpr std::int64_t kCloseNs = 50 * kMs;

TEST(SourceTableTest, ANameGoesToTheFirstRowThatNamesItAndThePortRowTakesEveryOther) {
  const std::vector<SourceKind>& kinds = SourceKinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_STREQ(kinds.back().name, kPortSourceKind.name) << "the port's row is the last: it names anything";
  for (const char* name : {"/dev/ttyUSB0", "COM1", "/dev/serial/by-id/usb-u-blox_AG_7-if00", "ttyS0", "gpsd",
                           "gpsd://127.0.0.1:2947", "GPSD://[::1]/dev/ttyACM0", "not a port at all", ""}) {
    const SourceKind* first = nullptr;
    for (const SourceKind& kind : kinds) {
      if (kind.names(name)) {
        first = &kind;
        break;
      }
    }
    ASSERT_NE(first, nullptr) << name << ": the port's row names every name";
    EXPECT_EQ(&KindOfSource(name), first) << name;
  }
  for (const char* port : {"/dev/ttyUSB0", "COM1", "/dev/serial/by-id/usb-u-blox_AG_7-if00"})
    EXPECT_STREQ(KindOfSource(port).name, "port") << port;
}

// Runs whose clock calls are recorded through the seam, never made.
class SourceRunTest : public fixtures::ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    profile_.Set(keys::kClock, keys::kNmeaDelay, 70);
    previousSetter_ = platform::SetClockSetter([this](const timespec&) {
      ++clockSets_;
      return 0;
    });
    previousSlewer_ = platform::SetClockSlewer([this](std::chrono::microseconds) {
      ++clockSets_;
      return 0;
    });
    port_.m_bVerbose = false;
  }
  void TearDown() override {
    platform::SetClockSlewer(previousSlewer_);
    platform::SetClockSetter(previousSetter_);
    ClockLinkTest::TearDown();
  }

  CCommPort port_{CCommPort::WithoutStoredSettings{}};
  CString status_ = "from before";
  int clockSets_ = 0;

 private:
  platform::ClockSetter previousSetter_;
  platform::ClockSlewer previousSlewer_;
};

// A port that cannot be opened: where the kind is found only by listening,
// the run's record names the row's kind for a source that did not open;
// where the profile names the kind, that kind, as its driver fails to open.
struct UnopenedCase {
  const char* name;
  const char* kindSetting;  // [Clock] Kind; null: not set
  const char* recorded;
  bool opens;  // the row gives a driver, which fails as it reads
};

class UnopenedSourceTest : public SourceRunTest, public ::testing::WithParamInterface<UnopenedCase> {};

TEST_P(UnopenedSourceTest, TheRecordNamesTheKindAndTheCauseIsThePorts) {
  const UnopenedCase& c = GetParam();
  if (c.kindSetting != nullptr) profile_.Set(keys::kClock, keys::kKind, c.kindSetting);
  const CString port = dir_.File("no-such-tty").c_str();

  CString status;
  const std::unique_ptr<ClockSource> source = OpenSource(port_, port, SourceRequest{}, status);
  EXPECT_EQ(source != nullptr, c.opens) << status.GetString();
  EXPECT_EQ(RecordedKind(source.get(), port), c.recorded);
  if (!c.opens) {
    EXPECT_EQ(std::string(status.GetString()), "Couldn't open comm port!\n");
  }

  for (const bool precise : {false, true}) {
    std::string kind = "from before";
    PreciseReading reading;
    const bool done = precise ? ReadAnyClockPrecisely(port_, port, reading, status_, nullptr, &kind)
                              : SyncClock(port_, port, status_, nullptr, &kind);
    EXPECT_FALSE(done) << precise;
    EXPECT_EQ(std::string(status_.GetString()), "Couldn't open comm port!\n") << precise;
    EXPECT_EQ(kind, c.recorded) << precise;
  }
  EXPECT_EQ(clockSets_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnopenedSourceTest,
    ::testing::Values(UnopenedCase{"FoundByListening", nullptr, kPortSourceKind.unopenedKind, false},
                      UnopenedCase{"ReceiverByTheProfile", "NMEA", "nmea", true},
                      UnopenedCase{"CommandClockByTheProfile", "Command", "command", true}),
    [](const ::testing::TestParamInfo<UnopenedCase>& c) { return std::string(c.param.name); });

TEST_F(SourceRunTest, ThePortRowGivesTheReceiversDriverAndARunReadsItWithoutAskingItsKind) {
  sim::ReceiverConfig config;
  config.paced = false;
  config.offset = 1500ms;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  const CString port = receiver.DevicePath().c_str();

  CString status;
  SourceRequest request;
  request.seconds = 2;
  std::unique_ptr<ClockSource> source = OpenSource(port_, port, request, status);
  ASSERT_NE(source, nullptr) << status.GetString();
  EXPECT_EQ(source->Kind(), "nmea");
  ASSERT_NE(source->DelayEntry(), nullptr);
  EXPECT_STREQ(source->DelayEntry(), keys::kNmeaDelay);
  EXPECT_FALSE(source->OwnsWholeSecondRun());
  PreciseReading reading;
  ReceiverNotes notes;
  ASSERT_TRUE(source->Read(request, reading, notes, status)) << status.GetString();
  EXPECT_NEAR(static_cast<double>(reading.offsetNs), 1500.0 * kMs, static_cast<double>(kCloseNs));
  EXPECT_LE(reading.uncertaintyNs, kCloseNs);
  source->Close();
  source->Close();  // safe twice
  source.reset();
  EXPECT_FALSE(port_.IsOpen());

  // The run that follows reads it as any source, and its record names the driver's kind.
  std::string kind;
  ASSERT_TRUE(ReadAnyClockPrecisely(port_, port, reading, status_, &notes, &kind)) << status_.GetString();
  EXPECT_EQ(kind, "nmea");
  EXPECT_NEAR(static_cast<double>(reading.offsetNs), 1500.0 * kMs, static_cast<double>(kCloseNs));
  EXPECT_TRUE(receiver.Received().empty()) << "a receiver is never sent anything";
  EXPECT_EQ(clockSets_, 0);
}

TEST_F(SourceRunTest, ThePortRowGivesTheCommandClocksDriverWhichOwnsTheWholeSecondRunAndHasNoDelay) {
  auto clock = fixtures::StartClock(fixtures::TypicalClock(2000));
  ASSERT_NE(clock, nullptr);
  const CString port = clock->DevicePath().c_str();

  CString status;
  std::vector<nmea::BurstStamp> stamps;
  SourceRequest request;
  request.stamps = &stamps;
  const std::unique_ptr<ClockSource> source = OpenSource(port_, port, request, status);
  ASSERT_NE(source, nullptr) << status.GetString();
  EXPECT_EQ(source->Kind(), "command");
  EXPECT_EQ(source->DelayEntry(), nullptr);
  EXPECT_TRUE(source->OwnsWholeSecondRun());
  // Nothing to calibrate: refused without a word to the clock.
  PreciseReading reading;
  ReceiverNotes notes;
  EXPECT_FALSE(source->Read(request, reading, notes, status));
  EXPECT_EQ(std::string(status.GetString()),
            "Calibration is for NMEA receivers, and nothing on the port sent a sentence unasked (the command "
            "clock does not).\n");
  EXPECT_EQ(clock->Received(), "");

  ClockReading whole{};
  ASSERT_TRUE(source->WholeSecondRun(false, status, whole)) << status.GetString();
  EXPECT_NE(clock->Received().find("b0TU"), std::string::npos) << clock->Received();
  EXPECT_LE(std::abs(whole.offsetMs - 2000), 1000);
  EXPECT_EQ(clockSets_, 0) << "the query's run sets nothing";

  std::string kind;
  ASSERT_TRUE(ReadAnyClockPrecisely(port_, port, reading, status_, &notes, &kind)) << status_.GetString();
  EXPECT_EQ(kind, "command");
  EXPECT_NEAR(static_cast<double>(reading.offsetNs), 2000.0 * kMs, static_cast<double>(kCloseNs));
}

// The query's whole-second figure is only for a source with a whole-second
// run of its own, and only once its port has opened.
TEST_F(SourceRunTest, TheQueryFallsBackToTheWholeSecondRunOnlyWhereTheSourceOwnsOne) {
  // The command clock stuck on one second gives no precise reading, but its whole-second figure.
  sim::ClockConfig stuck;
  stuck.fixedReply = "5:12:34:56\r\n";
  auto clock = fixtures::StartClock(stuck);
  ASSERT_NE(clock, nullptr);
  ClockQuery query;
  CString noPrecise;
  std::string kind;
  ASSERT_TRUE(QueryClockTime(port_, clock->DevicePath().c_str(), query, noPrecise, status_, &kind))
      << status_.GetString();
  EXPECT_EQ(kind, "command");
  EXPECT_FALSE(query.precise);
  EXPECT_EQ(std::string(noPrecise.GetString()), "The clock's change of second was not caught.\n");
  EXPECT_EQ(query.clockTime.wHour * 10000 + query.clockTime.wMinute * 100 + query.clockTime.wSecond, 123457);
  // The clock answered: the next run asks it at once, as one found by listening.
  ASSERT_TRUE(port_.FoundKindKept().has_value());
  EXPECT_EQ(port_.FoundKindKept()->kind, ClockKind::Command);

  // A receiver without a fix has no whole-second figure either: the cause is its own.
  sim::ReceiverConfig noFix;
  noFix.paced = false;
  noFix.faults.noFix = true;
  sim::SimReceiver receiver(noFix);
  ASSERT_TRUE(receiver.Start());
  EXPECT_FALSE(QueryClockTime(port_, receiver.DevicePath().c_str(), query, noPrecise, status_, &kind));
  EXPECT_EQ(kind, "nmea");
  EXPECT_EQ(std::string(status_.GetString()), "The GPS receiver has no fix.\n");
  EXPECT_TRUE(noPrecise.IsEmpty()) << noPrecise.GetString();
  EXPECT_TRUE(receiver.Received().empty());

  // Nor the command clock on a port that cannot be opened: it would fail the same way again.
  profile_.Set(keys::kClock, keys::kKind, "Command");
  EXPECT_FALSE(QueryClockTime(port_, dir_.File("no-such-tty").c_str(), query, noPrecise, status_, &kind));
  EXPECT_EQ(kind, "command");
  EXPECT_EQ(std::string(status_.GetString()), "Couldn't open comm port!\n");
  EXPECT_TRUE(noPrecise.IsEmpty()) << noPrecise.GetString();
  EXPECT_EQ(clockSets_, 0);
}

}  // namespace
