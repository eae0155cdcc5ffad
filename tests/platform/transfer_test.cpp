// Overlapped transfers on real pseudo-terminals: reads that return at once,
// writes, transfers left under way and their waits, cancels, hang-ups, events,
// bad handles and injected faults.
#include "win32/transfer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "pty_fixture.h"
#include "win32/error.h"
#include "win32/fault.h"
#include "win32/serial.h"

namespace {

using platform::fault::Call;

// Runs the overlapped calls against a real pty: the port tests start a read or write with the
// fixture's one OVERLAPPED and event, then check that the return value, GetLastError, the byte
// counts and the event agree. A transfer that ends at once returns TRUE; one left under way
// returns FALSE and is later ended by data, a cancel, a purge, a hang-up or the closing of the
// port. The far end is worked through m_pty, so what a write moved is counted there too. Later
// tests use events alone, or arm a fault just before the call that is to fail.
constexpr DWORD kPatienceMs = 5000;  // bounds waits that must end; never reached when all is well

// One event and one OVERLAPPED serve all the transfers of a test, so a transfer must have ended
// before the test can start the next.
class TransferTest : public test::PortTest {
 protected:
  void SetUp() override {
    test::PortTest::SetUp();
    // Manual-reset and unsignalled at first: looking at the event does not clear it, and a signal
    // seen later must come from a transfer or from SetEvent.
    m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(m_event, nullptr);
    // A transfer needs this event: a read whose OVERLAPPED has none is refused with
    // ERROR_INVALID_HANDLE.
    m_ov.hEvent = m_event;
  }
  void TearDown() override {
    CloseHandle(m_event);
    test::PortTest::TearDown();
  }

  // With all five timeouts zero, a read that finds nothing stays under way. Without this call the
  // fixture's port completes such a read at once with zero bytes.
  void ReadsWaitForData() {
    COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(m_port, &none));
  }

  // Starts a read that finds nothing and so stays under way.
  void StartReadUnderWay(char* buffer, DWORD size) {
    ReadsWaitForData();
    // The 99 is a count no transfer here can give, so a 0 afterwards proves that the call wrote
    // it. Other tests start their counts the same way.
    DWORD read = 99;
    // The buffer must outlive the transfer, since data that arrives later is stored there after
    // this helper has returned.
    ASSERT_FALSE(ReadFile(m_port, buffer, size, &read, &m_ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(read, 0u);
  }

  // Polls with a zero timeout; the manual-reset event keeps its state, so asking twice gives the
  // same answer.
  bool Signalled() { return WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0; }

  HANDLE m_event = nullptr;
  // Zeroed at the start. A finished transfer leaves its status in Internal and its byte count in
  // InternalHigh.
  OVERLAPPED m_ov{};
};

TEST_F(TransferTest, ReadOfNothingCompletesAtOnceWithZero) {
  char buffer[32];
  DWORD read = 99;
  // Zero bytes is a success here, not an error or a pending read, and it signals the event as any
  // other completion does.
  ASSERT_TRUE(ReadFile(m_port, buffer, sizeof buffer, &read, &m_ov));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(m_ov.Internal, ERROR_SUCCESS);
  EXPECT_EQ(m_ov.InternalHigh, 0u);
  EXPECT_TRUE(Signalled());
}

TEST_F(TransferTest, ReadTakesWhatHasArrivedUpToItsCapacity) {
  const std::string sent = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(sent.size(), 40u);
  ASSERT_TRUE(m_pty.Send(sent));
  // Without this wait the first read could find only part of the 40 bytes and return fewer than
  // 32.
  ASSERT_TRUE(m_pty.WaitForInput(40));

  char buffer[32];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(m_port, buffer, sizeof buffer, &read, &m_ov));
  ASSERT_EQ(read, 32u);
  EXPECT_EQ(std::string(buffer, read), sent.substr(0, 32));
  EXPECT_EQ(m_ov.InternalHigh, 32u);

  // The other 8 bytes, "wxyzABCD", come back although the buffer has room for 32: a read does not
  // wait to be filled.
  ASSERT_TRUE(ReadFile(m_port, buffer, sizeof buffer, &read, &m_ov));
  EXPECT_EQ(std::string(buffer, read), sent.substr(32));
}

TEST_F(TransferTest, WriteReachesTheFarEnd) {
  DWORD written = 99;
  ASSERT_TRUE(WriteFile(m_port, "b0TU", 4, &written, &m_ov));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(m_ov.Internal, ERROR_SUCCESS);
  EXPECT_EQ(m_ov.InternalHigh, 4u);
  EXPECT_TRUE(Signalled());
  DWORD moved = 0;
  // The result can also be asked for after a write that finished at once, and repeats the count of
  // 4.
  EXPECT_TRUE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(moved, 4u);
  EXPECT_EQ(m_pty.Receive(4), "b0TU");
}

TEST_F(TransferTest, ReadUnderWayEndsWhenDataArrives) {
  char buffer[32] = {};
  StartReadUnderWay(buffer, sizeof buffer);
  DWORD moved = 99;
  // Asking without waiting must neither block nor end the read; it only reports that the read is
  // incomplete.
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);

  ASSERT_TRUE(m_pty.Send("12:34"));
  ASSERT_EQ(WaitForSingleObject(m_event, kPatienceMs), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  // The pty may hand over the five bytes in pieces, and the read ends with the first of them. Any
  // count from 1 to 5 is right as long as the bytes are a prefix: 2 must give "12".
  ASSERT_GE(moved, 1u);
  ASSERT_LE(moved, 5u);
  EXPECT_EQ(std::string(buffer, moved), std::string("12:34").substr(0, moved));
}

TEST_F(TransferTest, WaitingForTheResultDrivesTheTransfer) {
  char buffer[8] = {};
  StartReadUnderWay(buffer, sizeof buffer);
  ASSERT_TRUE(m_pty.Send("x"));
  DWORD moved = 0;
  // Nothing waits on the event here, so this call with TRUE must itself carry the read to its end.
  ASSERT_TRUE(GetOverlappedResult(m_port, &m_ov, &moved, TRUE));
  EXPECT_EQ(std::string(buffer, moved), "x");
}

// Writes from the device side until the pty takes no more; returns how many bytes.
std::size_t FillUntilFull(int device, char filler) {
  std::vector<char> block(4096, filler);
  std::size_t total = 0;
  for (;;) {
    // Only a write that takes nothing or fails ends the loop, so the device must be non-blocking;
    // otherwise a full pty would hold this call for good.
    const ssize_t n = ::write(device, block.data(), block.size());
    if (n <= 0) return total;
    // A write may take only part of the block, so the count adds what was accepted, not 4096 each
    // time.
    total += static_cast<std::size_t>(n);
  }
}

TEST_F(TransferTest, WriteWhoseWaitRunsOutIsCancelledAndWritesNothingMore) {
  // The filler 'a', the payload 'Z' and the marker '#' differ, so the stream read at the end can
  // be split by who wrote what.
  const std::size_t filled = FillUntilFull(m_pty.Device(), 'a');
  ASSERT_GT(filled, 0u);

  // More than any pty holds, so it cannot finish however much the kernel frees.
  const std::string big(256 * 1024, 'Z');
  DWORD written = 99;
  ASSERT_FALSE(WriteFile(m_port, big.data(), static_cast<DWORD>(big.size()), &written, &m_ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(written, 0u);
  // A wait that runs out leaves the write under way; it takes the cancel below to end it.
  EXPECT_EQ(WaitForSingleObject(m_event, 50), WAIT_TIMEOUT);

  ASSERT_TRUE(CancelIoEx(m_port, &m_ov));
  DWORD moved = 99;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  // A cancelled write may have moved some bytes already, so the count need not be zero, only short
  // of the whole.
  EXPECT_LT(moved, big.size());
  EXPECT_TRUE(Signalled());  // a wait after the cancel drives nothing any more
  // The first cancel ended the transfer, so a second one finds nothing to cancel.
  EXPECT_FALSE(CancelIoEx(m_port, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // Everything written before the marker arrives before it: count what came.
  std::string got;
  bool markerSent = false;
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (got.find('#') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // The pty may still be full, so the marker is tried again on each round, while the reads below
    // make room for it.
    if (!markerSent) markerSent = ::write(m_pty.Device(), "#", 1) == 1;
    got += m_pty.Receive(1);
  }
  ASSERT_NE(got.find('#'), std::string::npos);
  EXPECT_EQ(static_cast<std::size_t>(std::count(got.begin(), got.end(), 'a')), filled);
  // Equal counts show both that the cancelled write reported its bytes truly and that none
  // followed after the cancel.
  EXPECT_EQ(static_cast<std::size_t>(std::count(got.begin(), got.end(), 'Z')), moved);
}

TEST_F(TransferTest, HangUpRefusesTransfersWithACleanCode) {
  m_pty.CloseMaster();
  char buffer[32];
  DWORD count = 99;
  EXPECT_FALSE(ReadFile(m_port, buffer, sizeof buffer, &count, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(count, 0u);
  // The refused read left nothing under way: were the event still in use, this write would fail
  // with ERROR_INVALID_PARAMETER instead.
  EXPECT_FALSE(WriteFile(m_port, "b0", 2, &count, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(TransferTest, HangUpEndsAReadUnderWay) {
  char buffer[32];
  StartReadUnderWay(buffer, sizeof buffer);
  m_pty.CloseMaster();
  // An end by failure signals the event too, so a waiting caller wakes and then learns the cause
  // from the result.
  ASSERT_EQ(WaitForSingleObject(m_event, kPatienceMs), WAIT_OBJECT_0);
  DWORD moved = 99;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(moved, 0u);
}

TEST_F(TransferTest, ClosingThePortCancelsItsTransfer) {
  char buffer[32];
  StartReadUnderWay(buffer, sizeof buffer);
  ASSERT_TRUE(CloseHandle(m_port));
  // The result is asked for with an invalid handle from here on, so the outcome has to come from
  // the OVERLAPPED and not from the port.
  m_port = INVALID_HANDLE_VALUE;
  DWORD moved = 99;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(moved, 0u);
}

TEST_F(TransferTest, PurgeAbortsOnlyTheSideItNames) {
  char buffer[32];
  StartReadUnderWay(buffer, sizeof buffer);
  // Both flags name the transmit side, so the pending read must survive them; only PURGE_RXABORT
  // ends it.
  ASSERT_TRUE(PurgeComm(m_port, PURGE_TXABORT | PURGE_TXCLEAR));
  DWORD moved = 0;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  ASSERT_TRUE(PurgeComm(m_port, PURGE_RXABORT));
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(TransferTest, AnEventStandsForOneTransferAtATime) {
  char buffer[32];
  StartReadUnderWay(buffer, sizeof buffer);
  DWORD count = 0;
  // The event already stands for the read, so a second transfer on it is refused rather than
  // queued.
  EXPECT_FALSE(WriteFile(m_port, "x", 1, &count, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null OVERLAPPED cancels whatever is under way on the port, which frees the event for the
  // write below.
  ASSERT_TRUE(CancelIoEx(m_port, nullptr));
  EXPECT_TRUE(WriteFile(m_port, "x", 1, &count, &m_ov));
}

TEST_F(TransferTest, HandlesThatAreNoPortAreRefused) {
  HANDLE closed = test::OpenPort(test::PtyPair().Path());
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(closed));
  char buffer[8];
  // Three kinds of bad handle: one that never was a handle, one that has been closed, and a live
  // one of the wrong type.
  for (HANDLE bad : {INVALID_HANDLE_VALUE, closed, m_event}) {
    DWORD count = 99;
    EXPECT_FALSE(ReadFile(bad, buffer, sizeof buffer, &count, &m_ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_FALSE(WriteFile(bad, "b0", 2, &count, &m_ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(CancelIoEx(bad, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // The other way round, an open port is no event, so waiting on it fails just as on a closed
  // handle.
  for (HANDLE bad : {INVALID_HANDLE_VALUE, closed, m_port}) {
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(m_port, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A missing OVERLAPPED and one without an event are told apart by their codes.
  OVERLAPPED noEvent{};
  EXPECT_FALSE(ReadFile(m_port, buffer, sizeof buffer, &count, &noEvent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- events ----

TEST(TransferEvent, ManualResetStaysSignalledUntilReset) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  test::Closer closeEvent(event);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The second wait succeeds as well, since a wait does not reset a manual-reset event.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(TransferEvent, AutoResetEventIsTakenByOneWait) {
  // Auto-reset and signalled from the start: the first wait takes the signal, so the second runs
  // out.
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  test::Closer closeEvent(event);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(TransferEvent, ClosedAndNamedEventsAreRefused) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ResetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  // A name is refused outright with its own code, so no caller takes a private event for a shared
  // one.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\Horalink"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// ---- faults a pty cannot produce ----

class WriteLeftUnderWay : public TransferTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(WriteLeftUnderWay, NeverEndsUntilCancelled) {
  // The fault holds for one call: the write is left pending while GetLastError gives the injected
  // code, even ERROR_SUCCESS.
  platform::fault::Inject(Call::WriteFile, GetParam());
  DWORD written = 99;
  // Without this, a last error of 0 left from before would pass for the ERROR_SUCCESS case
  // although the call had set nothing.
  SetLastError(12345);  // not the injected code
  EXPECT_FALSE(WriteFile(m_port, "b0", 2, &written, &m_ov));
  EXPECT_EQ(GetLastError(), GetParam());
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(WaitForSingleObject(m_event, 20), WAIT_TIMEOUT);
  DWORD moved = 99;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  ASSERT_TRUE(CancelIoEx(m_port, &m_ov));
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(moved, 0u);
  // The next write is untouched and reaches the far end alone.
  ASSERT_TRUE(WriteFile(m_port, "TU", 2, &written, &m_ov));
  EXPECT_EQ(m_pty.Receive(2), "TU");
}

// With these codes the write stays under way until cancelled, unlike ERROR_ACCESS_DENIED below,
// which refuses it and leaves nothing to cancel.
INSTANTIATE_TEST_SUITE_P(Codes, WriteLeftUnderWay,
                         ::testing::Values(ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_IO_PENDING));

TEST_F(TransferTest, InjectedRefusalsFailOnceAndMoveNothing) {
  ASSERT_TRUE(m_pty.Send("12"));
  ASSERT_TRUE(m_pty.WaitForInput(2));

  platform::fault::Inject(Call::ReadFile, ERROR_GEN_FAILURE);
  char buffer[8];
  DWORD count = 99;
  EXPECT_FALSE(ReadFile(m_port, buffer, sizeof buffer, &count, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(ReadFile(m_port, buffer, sizeof buffer, &count, &m_ov));
  EXPECT_EQ(std::string(buffer, count), "12");  // the refused read took nothing

  platform::fault::Inject(Call::WriteFile, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFile(m_port, "b0", 2, &count, &m_ov));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CancelIoEx(m_port, &m_ov));  // nothing was left under way
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  ASSERT_TRUE(WriteFile(m_port, "TU", 2, &count, &m_ov));
  EXPECT_EQ(m_pty.Receive(2), "TU");
}

TEST_F(TransferTest, InjectedWaitResultAndEventFailures) {
  // Armed before SetEvent, which still succeeds: a fault strikes only the call it names.
  platform::fault::Inject(Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
  ASSERT_TRUE(SetEvent(m_event));
  EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);

  DWORD count = 0;
  ASSERT_TRUE(WriteFile(m_port, "b0", 2, &count, &m_ov));
  // The write has already finished, so the fault hides its result for one call only; asking again
  // gives the 2 bytes.
  platform::fault::Inject(Call::GetOverlappedResult, ERROR_GEN_FAILURE);
  DWORD moved = 99;
  EXPECT_FALSE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_TRUE(GetOverlappedResult(m_port, &m_ov, &moved, FALSE));
  EXPECT_EQ(moved, 2u);

  platform::fault::Inject(Call::CreateEvent, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(event, nullptr);
  CloseHandle(event);
}

}  // namespace
