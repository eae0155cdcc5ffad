// What to do about a failed run: the advice beside each of the runs' own
// failure texts, which stay as they are, and the history's cause that holds both.
#include "clocklink/advice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "clocklink/comm_port.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/run_record.h"
#include "clocklink/sync_run.h"
#include "fixtures.h"
#include "nmea/receiver.h"
#include "sim/sim_clock.h"

namespace {

struct AdviceCase {
  const char* label;
  std::string status;  // as a run leaves it
  const char* says;    // part of the advice; null: none
};

void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.label; }

class AdviceFor : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(AdviceFor, GivesPlainWordsForEachFailureAndNothingElse) {
  const AdviceCase& c = GetParam();
  const std::string advice = advice::For(c.status, "/dev/ttyUSB0");
  if (c.says == nullptr) {
    EXPECT_EQ(advice, "");
    EXPECT_EQ(advice::WithAdvice(c.status, "/dev/ttyUSB0"), c.status.substr(0, c.status.find_last_not_of('\n') + 1));
    return;
  }
  EXPECT_NE(advice.find(c.says), std::string::npos) << advice;
  EXPECT_EQ(advice.find('\n'), std::string::npos) << "one line";
  // The history's own problem after the run's text does not hide the advice.
  std::string noted = c.status;
  noted.insert(noted.find_last_not_of('\n') + 1, " [history: the file is read-only]");
  EXPECT_EQ(advice::For(noted, "/dev/ttyUSB0"), advice);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, AdviceFor,
    ::testing::Values(
        AdviceCase{"NoEcho", "CClockState::WriteCommand() failed!\n",
                   "The clock did not echo the command: check the cable, the port and its speed."},
        AdviceCase{"NotOpened", "Couldn't open comm port!\n", "Check that /dev/ttyUSB0 exists"},
        AdviceCase{"NoReply", "Failed to read clock time from comm port.\n", "check the cable"},
        AdviceCase{"Garbled", "Failed to parse clock time.\n", "speed"},
        AdviceCase{"NotAllowed", "SetSystemTime() failed.\n", "horalink-clock"},
        AdviceCase{"NoFix", "The GPS receiver has no fix.\n", "clear view of the sky"},
        AdviceCase{"NoCarrierDetect",
                   "The port has no carrier-detect line for the GPS receiver's pulse per second.\n", "Pps=None"},
        AdviceCase{"PulseDisagrees", nmea::kPulseDisagrees, "horalink-sync --calibrate"},
        AdviceCase{"Set", "Last UTC Time Set 12:34:57\n", nullptr},
        AdviceCase{"SetWithANote", "Last UTC Time Set 12:34:57 (receiver's date corrected by 1024 weeks)\n", nullptr},
        AdviceCase{"Unknown", "Something new.\n", nullptr}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// A real run whose clock does not echo: the status line's text as ever, and
// the history's cause with the advice beside it, on one line.
class AdviceRunTest : public fixtures::ClockLinkTest {};

TEST_F(AdviceRunTest, AFailedRunsRecordHoldsItsTextAndWhatToDo) {
  sim::ClockConfig config;
  config.echo = sim::EchoMode::None;
  auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);
  CCommPort port(CCommPort::WithoutStoredSettings{});
  port.m_bVerbose = false;
  const CString device = clock->DevicePath().c_str();
  history::RunStamp stamp("horalink", "whole-second", clock->DevicePath());
  CString status;
  ClockReading reading{};
  ASSERT_FALSE(SyncClock(port, device, status, &reading));
  EXPECT_EQ(status, "CClockState::WriteCommand() failed!\n");
  const history::Record record = runrecord::WholeSecond(stamp, false, status, reading, false);
  EXPECT_EQ(record.cause,
            "CClockState::WriteCommand() failed! The clock did not echo the command: check the cable, the port "
            "and its speed.");
  EXPECT_EQ(runrecord::WholeSecond(stamp, true, "Last UTC Time Set 12:34:57\n", reading, false).cause, "");
}

}  // namespace
