// Modem-line events on real pseudo-terminals, with the lines (which a
// pseudo-terminal lacks) given by the fault seam: edge stamps, the events a
// wait reports, the line status, a mask changed or a port closed during a
// wait, and a device that goes away.
#include "win32/modem_events.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pty_fixture.h"
#include "win32/error.h"
#include "win32/fault.h"
#include "win32/kernel_clock.h"
#include "win32/transfer.h"

namespace {

using platform::ReadRawClock;
using platform::fault::LineChange;

constexpr std::int64_t kMs = 1'000'000;
constexpr DWORD kPatienceMs = 5000;  // bounds waits that must end; never reached when all is well

class ModemEventsTest : public test::PortTest {
 protected:
  void SetUp() override {
    test::PortTest::SetUp();
    m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(m_event, nullptr);
    m_ov.hEvent = m_event;
  }
  void TearDown() override {
    test::PortTest::TearDown();  // closes the port first: a wait under way ends with it
    CloseHandle(m_event);
  }

  // Starts a wait that must be left under way.
  void StartWait() {
    m_events = 0xDEAD;
    ASSERT_FALSE(WaitCommEvent(m_port, &m_events, &m_ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  // Ends the wait under way as the program does; gives its event mask.
  DWORD FinishWait() {
    EXPECT_EQ(WaitForSingleObject(m_event, kPatienceMs), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(m_port, &m_ov, &n, TRUE)) << GetLastError();
    return m_events;
  }
  // Waits for the next events through a full wait.
  DWORD NextEvents() {
    m_events = 0;
    if (WaitCommEvent(m_port, &m_events, &m_ov)) return m_events;
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    return FinishWait();
  }

  HANDLE m_event = nullptr;
  OVERLAPPED m_ov{};
  DWORD m_events = 0;
};

TEST_F(ModemEventsTest, PseudoTerminalHasNoModemLines) {
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(m_port, &status));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(SetCommMask(m_port, EV_RLSD));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // Nothing started: a wait has no events to wait for.
  EXPECT_FALSE(WaitCommEvent(m_port, &m_events, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ModemEventsTest, RefusesWrongCalls) {
  platform::fault::SimulateModemLines(0);
  DWORD status = 0;
  COMMEDGETIMES times{};
  HANDLE bogus = reinterpret_cast<HANDLE>(0x4);
  EXPECT_FALSE(SetCommMask(m_port, EV_RLSD | 0x0001));  // a character event: not offered
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WaitCommEvent(m_port, &m_events, &m_ov));  // no mask set yet
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetCommMask(m_port, EV_RLSD));
  EXPECT_FALSE(WaitCommEvent(m_port, &m_events, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (HANDLE h : {bogus, m_event}) {
    EXPECT_FALSE(SetCommMask(h, EV_RLSD));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetCommModemStatus(h, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetCommEdgeTimes(h, &times));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  StartWait();
  DWORD other = 0;
  OVERLAPPED second{};
  second.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(WaitCommEvent(m_port, &other, &second));  // one wait at a time
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(second.hEvent);
  ASSERT_TRUE(SetCommMask(m_port, 0));
  EXPECT_EQ(FinishWait(), 0u);
  EXPECT_FALSE(WaitCommEvent(m_port, &m_events, &m_ov));  // mask 0: nothing to wait for
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A pulse: the leading edge (the line coming on) is stamped at its moment, the
// trailing edge at its own. A stamp lies between its edge and the end of the
// wait that reported it, and before the following edge, however loaded the
// machine; how close it comes is the benchmark's to measure.
TEST_F(ModemEventsTest, StampsEachEdgeAtItsMoment) {
  platform::fault::SimulateModemLines(0);
  ASSERT_TRUE(SetCommMask(m_port, EV_RLSD));
  COMMEDGETIMES times{};
  ASSERT_TRUE(GetCommEdgeTimes(m_port, &times));
  EXPECT_EQ(times.RlsdOn, 0);
  EXPECT_EQ(times.RlsdOnCount, 0u);

  const std::int64_t t0 = ReadRawClock();
  const LineChange on{t0 + 20 * kMs, MS_RLSD_ON};
  const LineChange off{t0 + 120 * kMs, 0};
  platform::fault::PlanLineChanges({on, off});
  std::int64_t seenAt = 0;
  for (int waits = 0; waits < 2 && times.RlsdOffCount == 0; ++waits) {
    ASSERT_EQ(NextEvents(), EV_RLSD);
    seenAt = ReadRawClock();
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(m_port, &status));
    ASSERT_TRUE(GetCommEdgeTimes(m_port, &times));
    if (times.RlsdOffCount == 0 && ReadRawClock() < off.raw) {
      EXPECT_EQ(status, MS_RLSD_ON);
    }
  }
  ASSERT_EQ(times.RlsdOnCount, 1u);
  ASSERT_EQ(times.RlsdOffCount, 1u);
  EXPECT_GE(times.RlsdOn, on.raw);
  EXPECT_LT(times.RlsdOn, off.raw);
  EXPECT_GE(times.RlsdOff, off.raw);
  EXPECT_LE(times.RlsdOff, seenAt);
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(m_port, &status));
  EXPECT_EQ(status, 0u);
}

struct EventCase {
  const char* name;
  DWORD mask;
  DWORD before;                // the lines at the start
  std::vector<DWORD> changes;  // the lines after each change, 1 ms apart
  DWORD expected;              // what the one wait reports
};

class ModemEventCases : public ModemEventsTest, public ::testing::WithParamInterface<EventCase> {};

// Each line's change is its event; changes of lines not asked for pass unreported.
TEST_P(ModemEventCases, ReportsTheLinesAskedFor) {
  const EventCase& c = GetParam();
  platform::fault::SimulateModemLines(c.before);
  ASSERT_TRUE(SetCommMask(m_port, c.mask));
  std::vector<LineChange> plan;
  const std::int64_t t0 = ReadRawClock() + 5 * kMs;
  for (std::size_t i = 0; i < c.changes.size(); ++i) {
    plan.push_back({t0 + static_cast<std::int64_t>(i) * kMs, c.changes[i]});
  }
  StartWait();
  platform::fault::PlanLineChanges(plan);
  const DWORD got = FinishWait();
  // A second change may come before the first is reported: they gather.
  EXPECT_EQ(got & ~c.expected, 0u) << c.name;
  EXPECT_NE(got & c.expected, 0u) << c.name;
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(m_port, &status));
  if (ReadRawClock() > plan.back().raw) {
    EXPECT_EQ(status, c.changes.back()) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModemLines, ModemEventCases,
    ::testing::Values(
        EventCase{"carrier on", EV_RLSD, 0, {MS_RLSD_ON}, EV_RLSD},
        EventCase{"carrier off", EV_RLSD, MS_RLSD_ON | MS_DSR_ON, {MS_DSR_ON}, EV_RLSD},
        EventCase{"cts", EV_CTS | EV_RLSD, 0, {MS_CTS_ON}, EV_CTS},
        EventCase{"dsr", EV_DSR, 0, {MS_DSR_ON}, EV_DSR},
        EventCase{"ring", EV_RING, MS_RING_ON, {0}, EV_RING},
        EventCase{"cts unasked, then carrier", EV_RLSD, 0, {MS_CTS_ON, MS_CTS_ON | MS_RLSD_ON}, EV_RLSD},
        EventCase{"two lines at once", EV_RLSD | EV_DSR, 0, {MS_RLSD_ON | MS_DSR_ON},
                  EV_RLSD | EV_DSR}),
    [](const ::testing::TestParamInfo<EventCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A change while no wait is under way is kept for the next wait, which then
// ends at once.
TEST_F(ModemEventsTest, KeepsEventsUntilAWaitTakesThem) {
  platform::fault::SimulateModemLines(0);
  ASSERT_TRUE(SetCommMask(m_port, EV_RLSD));
  platform::fault::PlanLineChanges({{ReadRawClock(), MS_RLSD_ON}});
  COMMEDGETIMES times{};
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (GetCommEdgeTimes(m_port, &times) && times.RlsdOnCount == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(times.RlsdOnCount, 1u);
  m_events = 0;
  EXPECT_TRUE(WaitCommEvent(m_port, &m_events, &m_ov));
  EXPECT_EQ(m_events, EV_RLSD);
  EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
}

TEST_F(ModemEventsTest, SetCommMaskEndsTheWaitWithNoEvents) {
  platform::fault::SimulateModemLines(0);
  ASSERT_TRUE(SetCommMask(m_port, EV_RLSD));
  StartWait();
  ASSERT_TRUE(SetCommMask(m_port, EV_RLSD | EV_CTS));
  EXPECT_EQ(FinishWait(), 0u);
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(m_port, &mask));
  EXPECT_EQ(mask, EV_RLSD | EV_CTS);
  // The port still watches: the next edge ends the next wait.
  platform::fault::PlanLineChanges({{ReadRawClock() + kMs, MS_CTS_ON}});
  EXPECT_EQ(NextEvents(), EV_CTS);
}

// Only a cancel of the wait itself ends it: a purge of the transfers does not.
TEST_F(ModemEventsTest, CancelEndsTheWaitAndPurgeDoesNot) {
  platform::fault::SimulateModemLines(0);
  ASSERT_TRUE(SetCommMask(m_port, EV_RLSD));
  StartWait();
  ASSERT_TRUE(PurgeComm(m_port, PURGE_RXABORT | PURGE_TXABORT));
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  ASSERT_TRUE(CancelIoEx(m_port, &m_ov));
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

// Closing the port ends its wait and its watching thread, with changes still
// planned (the thread is then in a timed wait) and with none (an open wait).
TEST_F(ModemEventsTest, ClosingThePortEndsTheWait) {
  ASSERT_TRUE(CloseHandle(m_port));  // the port is opened exclusively: each round opens its own
  m_port = INVALID_HANDLE_VALUE;
  for (bool planned : {false, true}) {
    platform::fault::SimulateModemLines(0);
    HANDLE port = test::OpenPort(m_pty.Path());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetCommMask(port, EV_RLSD));
    if (planned) platform::fault::PlanLineChanges({{ReadRawClock() + 3600'000 * kMs, MS_RLSD_ON}});
    DWORD events = 0;
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    ASSERT_FALSE(WaitCommEvent(port, &events, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(CloseHandle(port));
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &ov, &n, TRUE)) << planned;
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED) << planned;
    DWORD status = 0;
    EXPECT_FALSE(GetCommModemStatus(port, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// A device that goes away fails the wait under way, and every wait after it:
// never "no events".
TEST_F(ModemEventsTest, DeviceGoneFailsTheWait) {
  platform::fault::SimulateModemLines(MS_DSR_ON);
  ASSERT_TRUE(SetCommMask(m_port, EV_RLSD));
  StartWait();
  platform::fault::ModemLinesGoneAt(ReadRawClock() + kMs);
  ASSERT_EQ(WaitForSingleObject(m_event, kPatienceMs), WAIT_OBJECT_0);
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(WaitCommEvent(m_port, &m_events, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(m_port, &status));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
