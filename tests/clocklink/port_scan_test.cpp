// The port scan against real pseudo-terminals: the simulated clock, a port
// that streams lines the test writes (NMEA or not), a silent one, a busy one
// and one that is not there. Nothing is written to a streaming port, a silent
// one is asked once, and neither the profile nor the error log is touched.
#include "clocklink/port_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clocklink/fixtures.h"
#include "sim/pty_pair.h"
#include "tty_enumeration.h"
#include "win32/serial.h"

namespace {

// The far end of a pseudo-terminal, played by the test: it may send the same
// lines every 100 ms, as a receiver sends its burst each second, and it keeps
// what the port sent it.
class FarEnd {
 public:
  // A failed open does not throw: it leaves ok_ false and the reason in error_, so each test
  // asserts Ok() before it uses Path().
  FarEnd() { ok_ = sim::OpenPtyPair(pty_, &error_); }
  // The thread must be joined before the members go, because it uses the pseudo-terminal, the
  // mutex and the flag, and destroying a joinable std::thread ends the program.
  ~FarEnd() { StopStreaming(); }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return pty_.path; }

  // Call this once per object. A second call while the thread runs would assign over a joinable
  // std::thread and end the program, and one after StopStreaming would send nothing, since stop_
  // is never reset.
  void Stream(std::string burst) {
    streamer_ = std::thread([this, burst = std::move(burst)] {
      std::unique_lock<std::mutex> hold(lock_);
      while (!stop_) {
        // The lock is dropped for the write, so that StopStreaming can set the flag while bytes
        // are going out.
        hold.unlock();
        // The result is ignored: a short or failed write costs part of one burst, and the next
        // turn sends the whole burst again.
        [[maybe_unused]] const ssize_t written = ::write(pty_.master.Get(), burst.data(), burst.size());
        hold.lock();
        // Waiting on the condition rather than sleeping lets a stop cut the 100 ms short; the
        // predicate also covers a wake-up without cause.
        wake_.wait_for(hold, std::chrono::milliseconds(100), [this] { return stop_; });
      }
    });
  }

  // May be called twice, or without a stream: the tests call it before they look at what arrived,
  // and the destructor calls it again.
  void StopStreaming() {
    {
      // Set under the lock, so the change cannot fall between the streamer's check of the flag and
      // its going to sleep, where the notification would be lost.
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (streamer_.joinable()) streamer_.join();
  }

  // What the port's side wrote, as far as it has arrived.
  std::string Received() {
    std::string received;
    char buffer[256];
    // Stops at the first read that returns nothing or fails. What is read is consumed, so a second
    // call gives only what came later.
    for (ssize_t n; (n = ::read(pty_.master.Get(), buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
    return received;
  }

 private:
  sim::PtyPair pty_;
  bool ok_ = false;
  std::string error_;
  std::thread streamer_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
};

class PortScanTest : public fixtures::ClockLinkTest {
 protected:
  // Runs after the streaming cases too, as their fixture derives from this one.
  void TearDown() override {
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Horalink.INI"))) << "the profile was written";
    EXPECT_FALSE(LogExists()) << LogText();
    fixtures::ClockLinkTest::TearDown();
  }

  ScopedTtys ttys_;  // no device present unless a test says so
};

TEST_F(PortScanTest, TheCommandClockAnswersTheRunsQuestionAskedOnce) {
  auto clock = fixtures::StartClock();
  ASSERT_NE(clock, nullptr);
  const PortScanResult result = ScanPort(clock->DevicePath().c_str());
  EXPECT_EQ(result.answer, PortAnswer::CommandClock) << DescribeAnswer(result);
  EXPECT_EQ(DescribeAnswer(result), "Veltrane-family clock");
  // The exact text shows both halves of the question went out, each once; a repeated "b0" or "TU"
  // would make it longer.
  EXPECT_EQ(clock->Received(), "b0TU");
  EXPECT_EQ(clock->RepliesSent(), 1u);
}

TEST_F(PortScanTest, AClockThatEchoesButNeverRepliesIsNoClock) {
  sim::ClockConfig config;
  config.noReply = true;
  auto clock = fixtures::StartClock(config);
  ASSERT_NE(clock, nullptr);
  const PortScanResult result = ScanPort(clock->DevicePath().c_str());
  EXPECT_EQ(result.answer, PortAnswer::NoClock);
  EXPECT_EQ(DescribeAnswer(result), "no clock (echoes what is sent, but sends no time)");
}

// "$" + body + "*hh\r\n".
std::string Line(const std::string& body) {
  unsigned sum = 0;
  // The cast keeps a byte above 0x7F from being sign-extended, which would set high bits in the
  // sum and send the index into hex past its end.
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  const char* hex = "0123456789ABCDEF";
  // A sum of 0x6A gives 6 from the shift and 10 from the mask, so "6A".
  return "$" + body + "*" + hex[sum >> 4] + hex[sum & 15] + "\r\n";
}

struct StreamCase {
  const char* label;
  std::string burst;
  PortAnswer answer;
  const char* description;
};

// Takes the parameter through WithParamInterface because PortScanTest already brings in the test
// base class, which TestWithParam would add a second time.
class StreamingPortTest : public PortScanTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamingPortTest, IsOnlyListenedTo) {
  FarEnd port;
  ASSERT_TRUE(port.Ok()) << port.Error();
  port.Stream(GetParam().burst);
  const PortScanResult result = ScanPort(port.Path().c_str());
  port.StopStreaming();
  EXPECT_EQ(result.answer, GetParam().answer);
  EXPECT_EQ(DescribeAnswer(result), GetParam().description);
  EXPECT_EQ(port.Received(), "") << "a streaming port was written to";
}

const std::string kRmc = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
const std::string kGga = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
const std::string kGsv = "GLGSV,1,1,01,65,30,120,40";

// The first case sends GPRMC twice and expects it named once. "*00" is wrong because the right
// checksum is 6A. The noise needs its length of 15 (3 bytes, 10 of time, 2 of line end), or the
// string would stop at the zero byte; its literal is split so that the 5 is not read as part of
// the \xff escape. Its time line, sent unasked, does not make the port a clock.
INSTANTIATE_TEST_SUITE_P(
    Bursts, StreamingPortTest,
    ::testing::Values(
        StreamCase{"Nmea", Line(kRmc) + Line(kGga) + Line(kGsv) + Line(kRmc), PortAnswer::NmeaReceiver,
                   "NMEA receiver (talkers GP, GL: GPRMC GPGGA GLGSV)"},
        StreamCase{"NmeaWithoutCarriageReturns", "$" + kRmc + "*6A\n", PortAnswer::NmeaReceiver,
                   "NMEA receiver (talker GP: GPRMC)"},
        StreamCase{"BadChecksums", "$" + kRmc + "*00\r\n", PortAnswer::NoClock,
                   "no clock (sends something that is not NMEA)"},
        StreamCase{"Noise", std::string("\x7f\x00\xff" "5:12:34:56\r\n", 15), PortAnswer::NoClock,
                   "no clock (sends something that is not NMEA)"}),
    fixtures::ByLabel());

TEST_F(PortScanTest, ASilentPortIsAskedOnceAndNotAgain) {
  FarEnd port;
  ASSERT_TRUE(port.Ok()) << port.Error();
  const PortScanResult result = ScanPort(port.Path().c_str());
  EXPECT_EQ(result.answer, PortAnswer::NoClock);
  EXPECT_EQ(DescribeAnswer(result), "no clock (silent)");
  // "b0" without an echo: "TU" never goes out.
  EXPECT_EQ(port.Received(), "b0");
}

TEST_F(PortScanTest, APortHeldByAnotherProgramIsBusyAndAMissingOneCannotBeUsed) {
  FarEnd port;
  ASSERT_TRUE(port.Ok()) << port.Error();
  // The share mode of 0 asks for the port exclusively, which is how this handle plays the other
  // program.
  const HANDLE held = CreateFileA(port.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const PortScanResult busy = ScanPort(port.Path().c_str());
  CloseHandle(held);
  EXPECT_EQ(busy.answer, PortAnswer::Busy);
  // Searching back from position 0 makes this a test of the prefix only; whatever follows it is
  // left open.
  EXPECT_EQ(DescribeAnswer(busy).rfind("busy: held by another program", 0), 0u) << DescribeAnswer(busy);
  EXPECT_EQ(port.Received(), "");

  const PortScanResult missing = ScanPort(dir_.File("no-such-tty").c_str());
  EXPECT_EQ(missing.answer, PortAnswer::Failed);
  // The system's words, without the device's name that the scan's line starts with.
  EXPECT_EQ(DescribeAnswer(missing), "cannot be used (No such file or directory)");
}

TEST_F(PortScanTest, APortGivenIsScannedOnceWhateverNameOfADevicePresentItBears) {
  ttys_.Set({UsbTty("/dev/ttyUSB0", "ttyUSB0", "FT232R USB UART", "/dev/serial/by-id/usb-FTDI_A-if00-port0")});
  // Four names, two ports: the first two are the same USB device, which comes back under its by-id
  // path, and ttyACM1 is given twice. As ttyACM1 is not among the devices present, it keeps the
  // given path and has no label.
  const std::vector<PortToScan> ports =
      PortsToScan({"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_A-if00-port0", "/dev/ttyACM1", "/dev/ttyACM1"});
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].path.str(), "/dev/serial/by-id/usb-FTDI_A-if00-port0");
  EXPECT_EQ(ports[0].label.str(), "FT232R USB UART (ttyUSB0)");
  EXPECT_EQ(ports[1].path.str(), "/dev/ttyACM1");
  EXPECT_TRUE(ports[1].label.IsEmpty());
}

TEST_F(PortScanTest, ScansTheDevicesPresentThenThePortsGivenEachOnceAndSaysWhetherAClockAnswered) {
  auto clock = fixtures::StartClock();
  ASSERT_NE(clock, nullptr);
  FarEnd silent;
  ASSERT_TRUE(silent.Ok()) << silent.Error();
  ttys_.Set({UsbTty(clock->DevicePath(), "ttyUSB0", "CP2102 USB to UART Bridge Controller")});

  std::ostringstream out;
  // The silent port is given first but reported second, since the devices present come before it.
  // The result is 0 because a clock answered.
  EXPECT_EQ(ScanPorts({silent.Path(), clock->DevicePath()}, out), 0);
  EXPECT_EQ(out.str(), clock->DevicePath() + " [CP2102 USB to UART Bridge Controller (ttyUSB0)]: Veltrane-family clock\n" +
                           silent.Path() + ": no clock (silent)\n");
  EXPECT_EQ(clock->Received(), "b0TU") << "the listed port given again is scanned once";

  // With no device present, only the ports given are left, so the clock is out of this scan and
  // the result turns to 1.
  ttys_.Set({});
  std::ostringstream none;
  EXPECT_EQ(ScanPorts({silent.Path()}, none), 1);
  EXPECT_EQ(none.str(), silent.Path() + ": no clock (silent)\n");
  std::ostringstream nothing;
  EXPECT_EQ(ScanPorts({}, nothing), 1);
  EXPECT_EQ(nothing.str(), "no serial devices found; name a port to scan it\n");
}

}  // namespace
