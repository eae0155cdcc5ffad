// gpsd's row of the table of kinds and its driver, read as the runs read any
// source: through the interface, with the profile's [Clock] GpsdDelay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "clocklink/clock_source.h"
#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/sources/kinds.h"
#include "framework/winapp.h"
#include "stand_in_daemon.h"
#include "temp_dir.h"
#include "win32/profile.h"
#include "win32/work_cancel.h"

namespace {

using standin::Daemon;
using standin::Script;
using standin::Seconds;

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The constructor body points m_app at a profile in the test's own temporary directory, so a delay
// that one test writes is not there for the next. m_dir is declared first and so destroyed last,
// after the app and the port.
class GpsdSourceTest : public ::testing::Test {
 protected:
  GpsdSourceTest() : m_app("Horalink"), m_port(CCommPort::WithoutStoredSettings{}) {
    m_profile = m_dir.File("horalink.ini");
    m_app.SetProfileName(m_profile.c_str());
  }
  // Tests call this before Open, so that the value is in the profile whenever the source looks it
  // up. A test that does not call it leaves the entry absent, which is a case of its own in the
  // table below.
  void SetDelay(const char* ms) { WritePrivateProfileStringA(keys::kClock, keys::kGpsdDelay, ms, m_profile.c_str()); }

  // Goes straight to the open function of gpsd's row without asking names first, so a malformed
  // name reaches it too. Null is a refusal, with the reason in status.
  std::unique_ptr<ClockSource> Open(const std::string& name, CString& status, const SourceRequest& request = {}) {
    return kGpsdSourceKind.open(m_port, CString(name.c_str()), request, status);
  }

  // What the daemon plays: one 3D fix, then seconds 1 to 8. toffAfterNs is how long after each
  // second its sentence is stamped; 2'000 ns is the same lateness for the pulse, when there is
  // one.
  static Script Cycles(const Seconds& seconds, bool pps, std::int64_t toffAfterNs) {
    Script script;
    script.lines.push_back(Seconds::Tpv(3, true));
    for (int k = 1; k <= 8; ++k) {
      for (std::string& line : seconds.Cycle(k, toffAfterNs, pps, 2'000)) script.lines.push_back(line);
    }
    return script;
  }

  TempDir m_dir;
  std::string m_profile;
  CWinApp m_app;
  CCommPort m_port;
};

TEST_F(GpsdSourceTest, TheRowNamesGpsdsOnly) {
  EXPECT_STREQ(kGpsdSourceKind.name, "gpsd");
  EXPECT_STREQ(kGpsdSourceKind.unopenedKind, "gpsd");
  // A gpsd name with a bad port still belongs to this row: it is open, not names, that tells the
  // user what is wrong with it.
  for (const char* name : {"gpsd", "Gpsd", "gpsd://pi:2947/dev/ttyAMA0", "gpsd://bad:port"}) {
    EXPECT_TRUE(kGpsdSourceKind.names(CString(name))) << name;
  }
  // "gpsd0" shows that beginning with the word is not enough.
  for (const char* name : {"/dev/ttyUSB0", "COM3", "gpsd0", ""}) {
    EXPECT_FALSE(kGpsdSourceKind.names(CString(name))) << name;
  }
}

TEST_F(GpsdSourceTest, AMalformedNameIsToldNotOpened) {
  CString status;
  EXPECT_EQ(Open("gpsd://host:99999", status), nullptr);
  EXPECT_STREQ(status.GetString(), "The port in \"gpsd://host:99999\" is not a number from 1 to 65535.\n");
}

// delay and pps go in; the other three are what must come out. A pulse needs no calibrated delay:
// the Pulsed row sets none and still expects uncalibrated to be false.
struct DriverCase {
  const char* name;
  const char* delay;  // [Clock] GpsdDelay; null: not set
  bool pps;
  bool pulsed;
  bool uncalibrated;
  std::int64_t offsetNs;  // what the reading gives (the clock is 3 ms behind)
};

class GpsdDriver : public GpsdSourceTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(GpsdDriver, ReadsThroughTheInterface) {
  const DriverCase& c = GetParam();
  if (c.delay != nullptr) SetDelay(c.delay);
  const Seconds seconds(3 * kNsPerMs);
  // The sentences are stamped 25 ms late in every row, which makes the clock look 25 ms further
  // ahead than it is. A GpsdDelay of 25 takes that off again and leaves the true 3 ms; without it
  // the reading is 3 - 25 = -22 ms.
  const Daemon daemon(Cycles(seconds, c.pps, 25 * kNsPerMs));
  CString status;
  std::unique_ptr<ClockSource> source = Open(daemon.Name(), status);
  ASSERT_NE(source, nullptr) << status.GetString();
  EXPECT_EQ(source->Kind(), "gpsd");
  EXPECT_STREQ(source->DelayEntry(), "GpsdDelay");
  EXPECT_FALSE(source->OwnsWholeSecondRun());
  PreciseReading reading;
  ReceiverNotes notes;
  ASSERT_TRUE(source->Read(SourceRequest{}, reading, notes, status)) << status.GetString();
  EXPECT_EQ(notes.pulsed, c.pulsed);
  EXPECT_EQ(notes.delayUncalibrated, c.uncalibrated);
  EXPECT_NEAR(static_cast<double>(reading.offsetNs), static_cast<double>(c.offsetNs), 1e4);
  // The stated uncertainty has to cover the real error, in each row. Uncalibrated, the reading is
  // 25 ms from the truth (-22 against 3), so the bound of at least a second checked next leaves
  // ample room.
  EXPECT_LE(std::llabs(reading.offsetNs - 3 * kNsPerMs), reading.uncertaintyNs);
  if (c.uncalibrated) {
    EXPECT_GE(reading.uncertaintyNs, kNsPerSecond);
  }
  EXPECT_GE(reading.goodPolls, 4);
  source->Close();
  source->Close();  // twice is safe
}

// A delay of 5000 must act as if the entry were absent: -22 ms and marked uncalibrated. Were it
// applied as it stands, the reading would be 3 - 25 + 5000 = 4978 ms.
INSTANTIATE_TEST_SUITE_P(
    Settings, GpsdDriver,
    ::testing::Values(DriverCase{"Calibrated", "25", false, false, false, 3 * kNsPerMs},
                      DriverCase{"Uncalibrated", nullptr, false, false, true, 3 * kNsPerMs - 25 * kNsPerMs},
                      DriverCase{"OutOfRangeIsTheDefault", "5000", false, false, true, 3 * kNsPerMs - 25 * kNsPerMs},
                      DriverCase{"Pulsed", nullptr, true, true, false, 3 * kNsPerMs - 2'000}),
    [](const testing::TestParamInfo<DriverCase>& param) { return std::string(param.param.name); });

// Calibration measures the delay, so its stamps must be raw. The profile's 100 ms and the daemon's
// pulses are both there to be ignored: with a clock that is not off at all, the stamp still has to
// lie the full 40 ms after its second.
TEST_F(GpsdSourceTest, StampsForCalibrationAreTheSentences) {
  SetDelay("100");
  const Seconds seconds(0);
  const Daemon daemon(Cycles(seconds, true, 40 * kNsPerMs));
  CString status;
  std::unique_ptr<ClockSource> source = Open(daemon.Name(), status);
  ASSERT_NE(source, nullptr) << status.GetString();
  std::vector<nmea::BurstStamp> stamps;
  SourceRequest request;
  request.seconds = 6;
  request.stamps = &stamps;
  PreciseReading reading;
  ReceiverNotes notes;
  ASSERT_TRUE(source->Read(request, reading, notes, status)) << status.GetString();
  ASSERT_GE(stamps.size(), 6u);
  const nmea::BurstStamp& last = stamps.back();
  // tv_sec is widened before the multiplication, as seconds since 1970 times a thousand million do
  // not fit in 32 bits. The comparison is exact, with no tolerance: the stamps are the daemon's
  // numbers, not times measured here.
  EXPECT_EQ(std::int64_t{last.firstByte.tv_sec} * kNsPerSecond + last.firstByte.tv_nsec - last.utcNs, 40 * kNsPerMs);
}

TEST_F(GpsdSourceTest, AWorkCalledOffEndsTheReading) {
  const Daemon daemon(Script{});  // its devices, then silence
  CString status;
  std::unique_ptr<ClockSource> source = Open(daemon.Name(), status);
  ASSERT_NE(source, nullptr) << status.GetString();
  auto canceller = std::make_shared<platform::WorkCanceller>();
  // Read is not handed the canceller; it finds it through this scope, which therefore has to be
  // alive during the call. Cancelling before Read starts spares the test a second thread and any
  // dependence on timing.
  const platform::CancelScope scope(canceller);
  canceller->Cancel();
  PreciseReading reading;
  ReceiverNotes notes;
  SourceRequest request;
  request.seconds = 60;  // a minute's wait, were it not called off
  EXPECT_FALSE(source->Read(request, reading, notes, status));
  EXPECT_STREQ(status.GetString(), "The reading from gpsd was called off.\n");
}

TEST_F(GpsdSourceTest, ScanSaysWhatAnswers) {
  Script script;
  script.devices = {"/dev/ttyACM0"};
  script.lines = {Seconds::Tpv(3, true)};
  const Daemon daemon(script);
  // Starts as the opposite of what the first scan must set, and is then left true for the second,
  // which must set it back to false. A scan that forgot to write it would fail one of the two.
  bool answered = false;
  EXPECT_EQ(kGpsdSourceKind.scan(CString(daemon.Name().c_str()), answered),
            "gpsd 3.22 on 127.0.0.1:" + std::to_string(daemon.Port()) + ", 1 device: /dev/ttyACM0 (3D fix)");
  EXPECT_TRUE(answered);
  // The daemon itself replies here, but a name that asks for a device counts as answered only if
  // the daemon has that device.
  EXPECT_EQ(kGpsdSourceKind.scan(CString((daemon.Name() + "/dev/ttyUSB4").c_str()), answered),
            "gpsd 3.22 on 127.0.0.1:" + std::to_string(daemon.Port()) + " has no device /dev/ttyUSB4");
  EXPECT_FALSE(answered);
}

TEST_F(GpsdSourceTest, ScanOfNothingSaysSo) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The bind asked for port 0, so the system chose a free one, and getsockname tells which. The
  // socket never listened and is closed before the scan, so a connection to that port finds
  // nobody.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  const std::string port = std::to_string(ntohs(address.sin_port));
  bool answered = true;
  EXPECT_EQ(kGpsdSourceKind.scan(CString(("gpsd://127.0.0.1:" + port).c_str()), answered),
            "No gpsd answers on 127.0.0.1:" + port + ".");
  EXPECT_FALSE(answered);
}

// It holds gpsd's own port for a moment, where the port list of every other
// test that opens the window would find it: ctest runs it alone, as
// GpsdPresentAlone (tests/CMakeLists.txt), and skips it among the others.
TEST_F(GpsdSourceTest, PresentOffersTheLocalDaemon) {
  const char* alone = std::getenv("HORALINK_TEST_ALONE");
  if (alone == nullptr || std::string(alone) != "1") GTEST_SKIP() << "run alone, as GpsdPresentAlone";
  Script script;
  script.devices = {"/dev/ttyACM0", "/dev/pps0"};
  std::unique_ptr<Daemon> daemon;
  try {
    daemon = std::make_unique<Daemon>(script, 2947);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "port 2947 is taken on this machine";
  }
  std::vector<std::string> names, labels;
  kGpsdSourceKind.present(names, labels);
  EXPECT_EQ(names, std::vector<std::string>{"gpsd"});
  EXPECT_EQ(labels, std::vector<std::string>{"gpsd 3.22: /dev/ttyACM0, /dev/pps0"});
  // Destroying the daemon frees the port. The lists are emptied as well, so that whatever they
  // hold afterwards can only come from the second call.
  daemon.reset();
  names.clear();
  labels.clear();
  kGpsdSourceKind.present(names, labels);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(labels.empty());
}

}  // namespace
