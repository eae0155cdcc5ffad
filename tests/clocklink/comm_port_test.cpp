// CCommPort on real pseudo-terminals: opening and configuring, transfers,
// flushing, break, line state, and every failure report with its error log.
#include "clocklink/comm_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "case_names.h"
#include "clocklink/message_text.h"
#include "clocklink/profile_keys.h"
#include "fixtures.h"
#include "win32/error.h"
#include "win32/fault.h"

namespace {

using platform::fault::Call;
using platform::fault::Inject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kMissingDevice = "/dev/horalink-no-such-device";
constexpr const char* kDifferentState = "GetCommState() returned a different comm state from SetCommState()!";

// The log's lines 2 to 8 for a port whose state could not be read.
std::string ClosedStateLines(const std::string& portName) {
  return portName +
         "\nOpen: 0\nDCB from    \nBaudRate    0\nParity      0\nData Length 0\nStop Length 0\n";
}

using fixtures::ReportText;

class CommPortTest : public fixtures::SimClockTest {
 protected:
  // The port as a test wants it: constructed without a stored port, so it is
  // closed, and with failures shown.
  static void Verbose(CCommPort& port) { port.m_bVerbose = true; }

  // Puts `text` into the port's receive queue: the clock echoes what is written.
  void Arrive(CCommPort& port, const fixtures::InputWatch& watch, const std::string& text) {
    ASSERT_TRUE(port.Write(text.data(), static_cast<DWORD>(text.size())));
    ASSERT_TRUE(watch.WaitFor(text.size()));
  }
};

TEST_F(CommPortTest, OpenConfiguresTheLineFromTheDefaultMode) {
  CCommPort port;
  ASSERT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.Open(Device().c_str()));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.m_strPort, Device().c_str());

  DCB dcb;
  ASSERT_TRUE(port.GetState(dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_TRUE(port.StateMatches(dcb));
  dcb.BaudRate = 4800;
  EXPECT_FALSE(port.StateMatches(dcb));

  EXPECT_FALSE(LogExists());
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

TEST_F(CommPortTest, OpenTakesTheModeFromTheProfile) {
  profile_.Set(keys::kCommunication, keys::kMode, "baud=19200 parity=n data=8 stop=2");
  CCommPort port;
  ASSERT_TRUE(port.Open(Device().c_str()));
  DCB dcb;
  ASSERT_TRUE(port.GetState(dcb));
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
}

// Every failure of Open: the full report (log, port closed, a box whether or
// not the system has a text), false, and the last good name kept.
struct OpenFailure {
  const char* label;
  const char* name;          // first line of the log and of the box
  const char* mode;          // Mode in the profile, or null for the default
  bool missingDevice;        // open a device that does not exist
  std::function<void()> fault;
  std::vector<const char*> boxesBefore;  // short reports made on the way
  const char* openLine;      // line 3 of the log
  const char* exactReport = nullptr;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.label; }

class OpenFailureTest : public CommPortTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, ReportsInFullAndLeavesThePortClosed) {
  const OpenFailure& c = GetParam();
  auto good = fixtures::StartClock();
  ASSERT_NE(good, nullptr);

  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(good->DevicePath().c_str()));
  if (c.mode != nullptr) {
    profile_.Set(keys::kCommunication, keys::kMode, c.mode);
  }
  if (c.fault) {
    c.fault();
  }

  EXPECT_FALSE(port.Open(c.missingDevice ? kMissingDevice : Device().c_str()));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.m_strPort, good->DevicePath().c_str()) << "the last good name is kept";

  ASSERT_EQ(boxes_.Texts().size(), c.boxesBefore.size() + 1);
  for (std::size_t i = 0; i < c.boxesBefore.size(); ++i) {
    EXPECT_THAT(boxes_.Texts()[i], StartsWith(std::string(c.boxesBefore[i]) + "\n"));
  }
  const std::string& report = boxes_.Texts().back();
  if (c.exactReport != nullptr) {
    EXPECT_EQ(report, c.exactReport);
  } else {
    EXPECT_THAT(report, StartsWith(std::string(c.name) + "\n"));
  }
  // Lines 1 to 4: the report text, the port that failed, whether it is open.
  const std::string failed = c.missingDevice ? kMissingDevice : Device();
  EXPECT_THAT(LogText(), StartsWith(report + "\n" + failed + "\n" + c.openLine +
                                    "\nDCB from    \nBaudRate    "));

  if (!c.missingDevice) {
    profile_.Set(keys::kCommunication, keys::kMode, nullptr);
    platform::fault::Clear();
    CCommPort rival;
    EXPECT_TRUE(rival.Open(Device().c_str())) << "the device was let go";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"CreateFile", "CreateFile", nullptr, true, nullptr, {}, "Open: 0"},
        OpenFailure{"BuildCommDCB", "BuildCommDCB", "baud=9600 parity=n data=8 stop=1 speed=9",
                    false, nullptr, {}, "Open: 1"},
        OpenFailure{"SetCommState", "SetCommState", nullptr, false,
                    [] { Inject(Call::SetCommState, ERROR_GEN_FAILURE); }, {}, "Open: 1"},
        // A pseudo-terminal drops parity: the settings read back differ.
        OpenFailure{"DifferentState", kDifferentState, "baud=9600 parity=e data=8 stop=1", false,
                    nullptr, {}, "Open: 1"},
        // The read-back itself fails: its own report first, and the port is
        // already closed when the log is written.
        OpenFailure{"ReadBackFails", kDifferentState, nullptr, false,
                    [] { Inject(Call::GetCommState, ERROR_GEN_FAILURE); }, {"GetCommState"},
                    "Open: 0"},
        OpenFailure{"SetCommTimeouts", "SetCommTimeouts", nullptr, false,
                    [] { Inject(Call::SetCommTimeouts, ERROR_GEN_FAILURE); }, {}, "Open: 1"},
        OpenFailure{"SetupComm", "SetupComm", nullptr, false,
                    [] { Inject(Call::SetupComm, ERROR_GEN_FAILURE); }, {}, "Open: 1"},
        // No system text: the box still comes, with the name alone.
        OpenFailure{"NoSystemText", "CreateFile", nullptr, true,
                    [] { Inject(Call::FormatMessage, 0); }, {}, "Open: 0", "CreateFile\n"}),
    fixtures::ByLabel());

// Line 6 of the log says whether parity is checked (the flag), not which
// parity the line has. The line keeps what it is given, as a UART would.
struct ParityLogCase {
  const char* label;
  const char* parity;  // in Mode
  const char* flag;    // on line 6
};

void PrintTo(const ParityLogCase& c, std::ostream* os) { *os << c.label; }

class ParityLogTest : public CommPortTest, public ::testing::WithParamInterface<ParityLogCase> {};

TEST_P(ParityLogTest, TheLogShowsWhetherParityIsChecked) {
  const ParityLogCase& c = GetParam();
  platform::fault::KeepLineSettings(true);
  profile_.Set(keys::kCommunication, keys::kMode,
               (std::string("baud=9600 parity=") + c.parity + " data=8 stop=1").c_str());
  Inject(Call::SetCommTimeouts, ERROR_GEN_FAILURE);  // fails with the line set
  CCommPort port;
  EXPECT_FALSE(port.Open(Device().c_str()));
  EXPECT_EQ(LogText(), ReportText("SetCommTimeouts", ERROR_GEN_FAILURE) + "\n" + Device() +
                           "\nOpen: 1\nDCB from    \nBaudRate    9600\nParity      " + c.flag +
                           "\nData Length 8\nStop Length 0\n");
}

INSTANTIATE_TEST_SUITE_P(Schemes, ParityLogTest,
                         ::testing::Values(ParityLogCase{"None", "n", "0"}, ParityLogCase{"Odd", "o", "1"},
                                           ParityLogCase{"Even", "e", "1"}, ParityLogCase{"Mark", "m", "1"},
                                           ParityLogCase{"Space", "s", "1"}),
                         fixtures::ByLabel());

TEST_F(CommPortTest, FailedOpenWithoutVerboseWritesTheLogButShowsNoBox) {
  CCommPort port;
  port.m_bVerbose = false;
  EXPECT_FALSE(port.Open(kMissingDevice));
  EXPECT_THAT(LogText(), StartsWith("CreateFile\n"));
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

// The log names the port that failed, never the last one that opened; the
// report names the device in the system's own words.
TEST_F(CommPortTest, LogOfAFailedCreateFileNamesTheFailedPortAndHoldsZeros) {
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  ASSERT_FALSE(port.Open(kMissingDevice));

  const std::string report = std::string("CreateFile\n") + kMissingDevice + ": No such file or directory\n";
  EXPECT_EQ(LogText(), report + "\n" + ClosedStateLines(kMissingDevice));
  EXPECT_THAT(boxes_.Texts(), ElementsAre(report));
  EXPECT_EQ(port.LastReport(), report);
  EXPECT_EQ(port.m_strPort, Device().c_str()) << "the last good name is kept for the port's own use";

  ASSERT_TRUE(port.Open(Device().c_str()));
  EXPECT_EQ(port.LastReport(), "") << "an Open that works clears the report";
}

TEST_F(CommPortTest, LogOfARejectedModeShowsTheStillOpenPort) {
  profile_.Set(keys::kCommunication, keys::kMode, "baud=19200 parity=n data=8 stop=2");
  CCommPort port;
  ASSERT_TRUE(port.Open(Device().c_str()));
  profile_.Set(keys::kCommunication, keys::kMode, "baud=fast");
  ASSERT_FALSE(port.Open(Device().c_str()));

  EXPECT_EQ(LogText(), ReportText("BuildCommDCB", ERROR_INVALID_PARAMETER) + "\n" + Device() +
                           "\nOpen: 1\nDCB from    \nBaudRate    19200\nParity      0\n"
                           "Data Length 8\nStop Length 2\n");
}

TEST_F(CommPortTest, TwoFailuresInARowLeaveOnlyTheSecondInTheLog) {
  CCommPort port;
  profile_.Set(keys::kCommunication, keys::kMode, "baud=fast");
  ASSERT_FALSE(port.Open(Device().c_str()));
  ASSERT_THAT(LogText(), StartsWith("BuildCommDCB\n"));

  ASSERT_FALSE(port.Open(kMissingDevice));
  EXPECT_EQ(LogText(), ReportText("CreateFile", ERROR_FILE_NOT_FOUND) + "\n" + ClosedStateLines(kMissingDevice));
}

TEST_F(CommPortTest, ALogNameHeldByASymbolicLinkIsNotFollowed) {
  const std::string target = dir_.File("precious.txt");
  { std::ofstream(target) << "keep\n"; }
  std::filesystem::create_symlink(target, dir_.File("commport_err.txt"));

  CCommPort port;
  Verbose(port);
  EXPECT_FALSE(port.Open(kMissingDevice));

  EXPECT_EQ(fixtures::ReadText(target), "keep\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("commport_err.txt")));
  EXPECT_THAT(boxes_.Texts(), ElementsAre(StartsWith("CreateFile\n")));
}

// Without a reader, opening a FIFO for writing would block the program for good.
TEST_F(CommPortTest, ALogNameHeldByAFifoIsSkippedWithoutBlocking) {
  ASSERT_EQ(mkfifo(dir_.File("commport_err.txt").c_str(), 0600), 0);

  CCommPort port;
  Verbose(port);
  EXPECT_FALSE(port.Open(kMissingDevice));

  EXPECT_THAT(boxes_.Texts(), ElementsAre(StartsWith("CreateFile\n")));
  EXPECT_TRUE(std::filesystem::is_fifo(dir_.File("commport_err.txt")));
}

// A report is written beside the log and replaces it when it is over, so two
// copies failing at once never mix their reports: while one is under way (its
// box is up) the log still holds the whole report before it. The log keeps
// its mode, and nothing else is left beside it.
TEST_F(CommPortTest, TheLogIsReplacedWholeWhenItsReportIsOver) {
  CCommPort port;
  Verbose(port);
  ASSERT_FALSE(port.Open(kMissingDevice));
  const std::string first = LogText();
  ASSERT_THAT(first, StartsWith("CreateFile\n"));
  ASSERT_EQ(chmod(dir_.File("commport_err.txt").c_str(), 0640), 0);

  std::string duringTheReport;
  const MessageBoxHandler recorder = SetMessageBoxHandler([&](const char*, const char*, UINT) {
    duringTheReport = LogText();
    return IDOK;
  });
  profile_.Set(keys::kCommunication, keys::kMode, "baud=fast");
  EXPECT_FALSE(port.Open(Device().c_str()));
  SetMessageBoxHandler(recorder);

  EXPECT_EQ(duringTheReport, first);
  EXPECT_THAT(LogText(), StartsWith("BuildCommDCB\n"));
  struct stat info {};
  ASSERT_EQ(stat(dir_.File("commport_err.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("commport_err.txt", "Horalink.INI"));
}

TEST_F(CommPortTest, ALogThatCannotBeCreatedIsSkippedAndTheStateStillRead) {
  std::filesystem::create_directory(dir_.File("commport_err.txt"));
  profile_.Set(keys::kCommunication, keys::kMode, "baud=fast");
  CCommPort port;
  Verbose(port);
  // The state read of the report fails: proof that it was still made.
  Inject(Call::GetCommState, ERROR_GEN_FAILURE);

  EXPECT_FALSE(port.Open(Device().c_str()));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_THAT(boxes_.Texts(),
              ElementsAre(StartsWith("GetCommState\n"), StartsWith("BuildCommDCB\n")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("commport_err.txt")));
}

TEST_F(CommPortTest, OpenClosesThePreviousPortAlsoWhenTheNewOneFails) {
  auto second = fixtures::StartClock();
  ASSERT_NE(second, nullptr);
  CCommPort port;
  CCommPort rival;
  ASSERT_TRUE(port.Open(Device().c_str()));

  ASSERT_TRUE(port.Open(second->DevicePath().c_str()));
  EXPECT_TRUE(rival.Open(Device().c_str())) << "the first port was let go";
  rival.Close();

  EXPECT_FALSE(port.Open(kMissingDevice));
  EXPECT_TRUE(rival.Open(second->DevicePath().c_str())) << "the second port was let go";
  EXPECT_EQ(port.m_strPort, second->DevicePath().c_str());
}

TEST_F(CommPortTest, ASecondPortCannotOpenWhatTheFirstHolds) {
  CCommPort holder;
  CCommPort rival;
  ASSERT_TRUE(holder.Open(Device().c_str()));
  EXPECT_FALSE(rival.Open(Device().c_str()));
  EXPECT_EQ(LogText(), "CreateFile\n" + Device() + ": In use by another program\n\n" + ClosedStateLines(Device()));
  EXPECT_TRUE(holder.IsOpen());
  EXPECT_TRUE(holder.Write("x", 1));
}

TEST_F(CommPortTest, CloseKeepsTheNameAndMayBeRepeated) {
  CCommPort port;
  ASSERT_TRUE(port.Open(Device().c_str()));
  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.Close());
  EXPECT_EQ(port.m_strPort, Device().c_str());
}

// A read returns at once with what has arrived, up to the capacity.
class ReadCountTest : public CommPortTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReadCountTest, GivesWhatHasArrivedUpToTheCapacity) {
  const std::size_t arrived = GetParam();
  fixtures::InputWatch watch(Device());
  CCommPort port;
  ASSERT_TRUE(port.Open(Device().c_str()));
  std::string sent;
  for (std::size_t i = 0; i < arrived; ++i) {
    sent += static_cast<char>('A' + i % 26);
  }
  if (!sent.empty()) {
    Arrive(port, watch, sent);
  }

  char buffer[32];
  DWORD count = sizeof buffer;
  ASSERT_TRUE(port.Read(buffer, count));
  const std::size_t expected = std::min<std::size_t>(arrived, sizeof buffer);
  EXPECT_EQ(count, expected);
  EXPECT_EQ(std::string(buffer, count), sent.substr(0, expected));
  EXPECT_EQ(watch.Pending(), arrived - expected);
}

INSTANTIATE_TEST_SUITE_P(Arrived, ReadCountTest, ::testing::Values(0u, 20u, 40u));

TEST_F(CommPortTest, AReadOnAClosedPortLeavesAsThePlainTextReadFile) {
  CCommPort port;
  Verbose(port);
  char buffer[8];
  DWORD count = 77;
  try {
    port.Read(buffer, count);
    ADD_FAILURE() << "Read returned";
  } catch (const MessageText& failure) {
    EXPECT_STREQ(failure.text, "ReadFile");
  }
  EXPECT_EQ(count, 77u) << "the count is not written";
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
  EXPECT_FALSE(LogExists());
}

TEST_F(CommPortTest, AReadStartRefusedWithAnyOtherCodeLeavesAsReadFile) {
  CCommPort port;
  ASSERT_TRUE(port.Open(Device().c_str()));
  Inject(Call::ReadFile, ERROR_GEN_FAILURE);
  char buffer[8];
  DWORD count = 8;
  EXPECT_THROW(port.Read(buffer, count), MessageText);
  EXPECT_TRUE(port.IsOpen());
}

// The short report of a transfer: false, a box only while verbose and only
// with a system text, the port left as it was, no log.
struct TransferFailure {
  const char* label;
  bool reading;
  std::function<void()> fault;
  const char* name;
};

void PrintTo(const TransferFailure& c, std::ostream* os) { *os << c.label; }

class TransferFailureTest : public CommPortTest,
                            public ::testing::WithParamInterface<TransferFailure> {};

TEST_P(TransferFailureTest, ReportsShortly) {
  const TransferFailure& c = GetParam();
  CCommPort port;
  ASSERT_TRUE(port.Open(Device().c_str()));
  char buffer[16] = "0123456789";
  const auto attempt = [&] {
    c.fault();
    if (c.reading) {
      DWORD count = sizeof buffer;
      const bool done = port.Read(buffer, count);
      EXPECT_EQ(count, 0u);
      return done;
    }
    return port.Write(buffer, 10);
  };

  port.m_bVerbose = true;
  EXPECT_FALSE(attempt());
  ASSERT_EQ(boxes_.Texts().size(), 1u);
  EXPECT_THAT(boxes_.Texts()[0], StartsWith(std::string(c.name) + "\n"));
  EXPECT_GT(boxes_.Texts()[0].size(), std::strlen(c.name) + 1) << "a system text is shown";
  EXPECT_TRUE(port.IsOpen());

  boxes_.Clear();
  port.m_bVerbose = false;
  EXPECT_FALSE(attempt());
  EXPECT_THAT(boxes_.Texts(), IsEmpty());

  port.m_bVerbose = true;
  Inject(Call::FormatMessage, 0);
  EXPECT_FALSE(attempt());
  EXPECT_THAT(boxes_.Texts(), IsEmpty()) << "no system text, no box";
  EXPECT_FALSE(LogExists());
  EXPECT_TRUE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, TransferFailureTest,
    ::testing::Values(
        TransferFailure{"ReadCreateEvent", true,
                        [] { Inject(Call::CreateEvent, ERROR_NOT_ENOUGH_MEMORY); }, "CreateEvent"},
        TransferFailure{"WriteCreateEvent", false,
                        [] { Inject(Call::CreateEvent, ERROR_NOT_ENOUGH_MEMORY); }, "CreateEvent"},
        TransferFailure{"ReadWait", true,
                        [] {
                          Inject(Call::ReadFile, ERROR_IO_PENDING);
                          Inject(Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
                        },
                        "WaitForSingleObject"},
        TransferFailure{"WriteWait", false,
                        [] {
                          Inject(Call::WriteFile, ERROR_IO_PENDING);
                          Inject(Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
                        },
                        "WaitForSingleObject"},
        TransferFailure{"WriteStartRefused", false,
                        [] { Inject(Call::WriteFile, ERROR_ACCESS_DENIED); }, "GetLastError()"}),
    fixtures::ByLabel());

TEST_F(CommPortTest, AWriteOnAClosedPortFailsWithGetLastError) {
  CCommPort port;
  Verbose(port);
  EXPECT_FALSE(port.Write("x", 1));
  EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText("GetLastError()", ERROR_INVALID_HANDLE)));
}

TEST_F(CommPortTest, AFinishedTransferWhoseResultCannotBeFetchedFails) {
  // The clock takes everything and echoes nothing, so a write larger than the
  // line's buffers stays under way until the clock has read it.
  sim::ClockConfig silent;
  silent.echo = sim::EchoMode::None;
  clock_->SetConfig(silent);
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  const std::string big(256 * 1024, 'x');
  Inject(Call::GetOverlappedResult, ERROR_GEN_FAILURE);
  profile_.Set(keys::kCommunication, keys::kWriteTimeOut, 60000);

  EXPECT_FALSE(port.Write(big.data(), static_cast<DWORD>(big.size())));
  EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText("GetOverlappedResult", ERROR_GEN_FAILURE)));
  EXPECT_TRUE(port.IsOpen());
}

// A write whose start is left under way and never ends runs out after
// WriteTimeOut: false, nothing reported, and nothing of it outlives the call.
class TimedOutWriteTest : public CommPortTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(TimedOutWriteTest, IsCancelledQuietly) {
  profile_.Set(keys::kCommunication, keys::kWriteTimeOut, 20);
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));

  // Were it not cancelled, awaiting its end would never return.
  Inject(Call::WriteFile, GetParam());
  EXPECT_FALSE(port.Write("lost", 4));

  // Its end is awaited before the call returns: the await takes this fault,
  // and even so nothing is reported.
  Inject(Call::WriteFile, GetParam());
  Inject(Call::GetOverlappedResult, ERROR_GEN_FAILURE);
  EXPECT_FALSE(port.Write("lost", 4));
  DWORD error = 0;
  EXPECT_FALSE(platform::fault::Take(Call::GetOverlappedResult, &error));

  EXPECT_THAT(boxes_.Texts(), IsEmpty());
  EXPECT_FALSE(LogExists());
  EXPECT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.Write("ok", 2));
  ASSERT_TRUE(clock_->WaitForReceived(2, std::chrono::seconds(5)));
  EXPECT_EQ(clock_->Received(), "ok");
}

INSTANTIATE_TEST_SUITE_P(UnderWayCodes, TimedOutWriteTest,
                         ::testing::Values(ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_IO_PENDING));

TEST_F(CommPortTest, ATimedOutReadGivesNothingAndReportsNothing) {
  profile_.Set(keys::kCommunication, keys::kReadTimeOut, 20);
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  Inject(Call::ReadFile, ERROR_IO_PENDING);
  char buffer[8];
  DWORD count = sizeof buffer;
  EXPECT_FALSE(port.Read(buffer, count));
  EXPECT_EQ(count, 0u);
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
  EXPECT_TRUE(port.IsOpen());
}

// A transfer left under way gives up at its own entry's time-out, and a
// negative one is that entry's default (1000 ms), never a wait of weeks. The
// other entry is an hour: waiting on it instead would outlast the test.
struct UnderWayCase {
  const char* label;
  bool reading;
  int readTimeOut;
  int writeTimeOut;
};

void PrintTo(const UnderWayCase& c, std::ostream* os) { *os << c.label; }

class UnderWayTest : public CommPortTest, public ::testing::WithParamInterface<UnderWayCase> {};

TEST_P(UnderWayTest, GivesUpAtItsOwnTimeOut) {
  const UnderWayCase& c = GetParam();
  profile_.Set(keys::kCommunication, keys::kReadTimeOut, c.readTimeOut);
  profile_.Set(keys::kCommunication, keys::kWriteTimeOut, c.writeTimeOut);
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  char buffer[8] = "never";
  if (c.reading) {
    Inject(Call::ReadFile, ERROR_IO_PENDING);
    DWORD count = sizeof buffer;
    EXPECT_FALSE(port.Read(buffer, count));
    EXPECT_EQ(count, 0u);
  } else {
    Inject(Call::WriteFile, ERROR_IO_PENDING);
    EXPECT_FALSE(port.Write(buffer, 5));
  }
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
  EXPECT_TRUE(port.IsOpen());
}

constexpr int kAnHour = 3'600'000;

INSTANTIATE_TEST_SUITE_P(
    Entries, UnderWayTest,
    ::testing::Values(UnderWayCase{"Read", true, 0, kAnHour}, UnderWayCase{"Write", false, kAnHour, 0},
                      UnderWayCase{"ReadNegative", true, -1, kAnHour},
                      UnderWayCase{"WriteNegative", false, kAnHour, -1}),
    fixtures::ByLabel());

// FlushWrites: bit 0 purges the receive side, bit 1 drains the output first
// and purges the transmit side.
struct FlushCase {
  int flags;
  bool drains;
  bool purgesReceived;
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << "flags " << c.flags; }

class FlushWritesTest : public CommPortTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushWritesTest, PurgesTheNamedSides) {
  const FlushCase& c = GetParam();
  fixtures::InputWatch watch(Device());
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  Arrive(port, watch, "abc");

  EXPECT_TRUE(port.FlushWrites(c.flags));
  EXPECT_EQ(watch.Pending(), c.purgesReceived ? 0u : 3u);
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

TEST_P(FlushWritesTest, ADrainThatFailsPurgesNothing) {
  const FlushCase& c = GetParam();
  fixtures::InputWatch watch(Device());
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  Arrive(port, watch, "abc");
  Inject(Call::FlushFileBuffers, ERROR_GEN_FAILURE);

  EXPECT_EQ(port.FlushWrites(c.flags), !c.drains);
  if (c.drains) {
    EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText("FlushWrites()", ERROR_GEN_FAILURE)));
    EXPECT_EQ(watch.Pending(), 3u);
  } else {
    EXPECT_THAT(boxes_.Texts(), IsEmpty());
  }
  EXPECT_TRUE(port.IsOpen());
}

TEST_P(FlushWritesTest, AFailedPurgeGivesFalseUnreported) {
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  Inject(Call::PurgeComm, ERROR_GEN_FAILURE);
  EXPECT_FALSE(port.FlushWrites(GetParam().flags));
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
  EXPECT_TRUE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Flags, FlushWritesTest,
                         ::testing::Values(FlushCase{0, false, false}, FlushCase{1, false, true},
                                           FlushCase{2, true, false}, FlushCase{3, true, true}),
                         [](const ::testing::TestParamInfo<FlushCase>& c) {
                           return "Flags" + std::to_string(c.param.flags);
                         });

// A clock that holds the line (CTS low, or XOFF sent) never takes the output:
// the drain gives up at WriteTimeOut (a negative one is its default) and fails
// as a failed drain does, purging nothing. What was held is gone after it.
class HeldOutputTest : public CommPortTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeldOutputTest, TheDrainGivesUpAtTheWriteTimeOut) {
  profile_.Set(keys::kCommunication, keys::kWriteTimeOut, GetParam());
  profile_.Set(keys::kCommunication, keys::kReadTimeOut, kAnHour);
  fixtures::InputWatch watch(Device());
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  Arrive(port, watch, "abc");
  platform::fault::HoldOutput();

  EXPECT_FALSE(port.FlushWrites(3));
  EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText("FlushWrites()", ERROR_SEM_TIMEOUT)));
  EXPECT_EQ(watch.Pending(), 3u);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(port.FlushWrites(3));
}

INSTANTIATE_TEST_SUITE_P(WriteTimeOuts, HeldOutputTest, ::testing::Values(0, 50, -1),
                         [](const ::testing::TestParamInfo<int>& c) {
                           return case_names::Signed(c.param);
                         });

// Operations that give false at once on a closed port, calling nothing: the
// faults injected for them are still there for the first call on an open port.
TEST_F(CommPortTest, LineOperationsOnAClosedPortGiveFalseAtOnce) {
  CCommPort port;
  Verbose(port);
  Inject(Call::GetCommState, ERROR_GEN_FAILURE);
  DCB dcb;
  std::memset(&dcb, 0xAB, sizeof dcb);

  EXPECT_FALSE(port.FlushWrites(3));
  EXPECT_FALSE(port.SendBreak());
  EXPECT_FALSE(port.GetState(dcb));
  EXPECT_EQ(dcb.BaudRate, 0xABABABABu) << "the block is untouched";
  EXPECT_EQ(dcb.ByteSize, 0xAB);
  EXPECT_FALSE(port.SetState(dcb));
  EXPECT_THAT(boxes_.Texts(), IsEmpty());

  platform::fault::Clear();
  ASSERT_TRUE(port.Open(Device().c_str()));
  Inject(Call::GetCommState, ERROR_GEN_FAILURE);
  EXPECT_FALSE(port.GetState(dcb));
  EXPECT_THAT(boxes_.Texts(), ElementsAre(StartsWith("GetCommState\n")));
}

struct BreakCase {
  const char* label;
  std::function<void()> fault;
  bool result;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.label; }

class SendBreakTest : public CommPortTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(SendBreakTest, SetsAndClearsUnreported) {
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  if (GetParam().fault) {
    GetParam().fault();
  }
  EXPECT_EQ(port.SendBreak(), GetParam().result);
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
  EXPECT_TRUE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SendBreakTest,
    ::testing::Values(BreakCase{"Both", nullptr, true},
                      BreakCase{"SetFails", [] { Inject(Call::SetCommBreak, ERROR_GEN_FAILURE); }, false},
                      BreakCase{"ClearFails", [] { Inject(Call::ClearCommBreak, ERROR_GEN_FAILURE); },
                                false}),
    fixtures::ByLabel());

// GetState and SetState close the port on a failure and report it shortly.
struct StateFailure {
  const char* label;
  Call call;
  bool setting;
  const char* name;
};

void PrintTo(const StateFailure& c, std::ostream* os) { *os << c.label; }

class StateFailureTest : public CommPortTest, public ::testing::WithParamInterface<StateFailure> {};

TEST_P(StateFailureTest, ClosesThePortAndReportsShortly) {
  const StateFailure& c = GetParam();
  for (const bool verbose : {true, false}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    boxes_.Clear();
    CCommPort port;
    port.m_bVerbose = verbose;
    ASSERT_TRUE(port.Open(Device().c_str()));
    DCB dcb;
    ASSERT_TRUE(port.GetState(dcb));
    Inject(c.call, ERROR_GEN_FAILURE);
    EXPECT_FALSE(c.setting ? port.SetState(dcb) : port.GetState(dcb));
    EXPECT_FALSE(port.IsOpen());
    if (verbose) {
      EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText(c.name, ERROR_GEN_FAILURE)));
    } else {
      EXPECT_THAT(boxes_.Texts(), IsEmpty());
    }
  }
  EXPECT_FALSE(LogExists());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StateFailureTest,
    ::testing::Values(StateFailure{"Get", Call::GetCommState, false, "GetCommState"},
                      StateFailure{"Set", Call::SetCommState, true, "SetCommState"}),
    fixtures::ByLabel());

TEST_F(CommPortTest, SetStateAppliesTheBlockAndAQueueRefusalOnlyGivesFalse) {
  CCommPort port;
  Verbose(port);
  ASSERT_TRUE(port.Open(Device().c_str()));
  DCB dcb;
  ASSERT_TRUE(port.GetState(dcb));
  dcb.BaudRate = 4800;
  EXPECT_TRUE(port.SetState(dcb));
  EXPECT_TRUE(port.StateMatches(dcb));

  Inject(Call::SetupComm, ERROR_GEN_FAILURE);
  dcb.BaudRate = 2400;
  EXPECT_FALSE(port.SetState(dcb));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(port.StateMatches(dcb)) << "the settings were applied all the same";
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

TEST_F(CommPortTest, DumpStateWithoutAReportOnAClosedPort) {
  CCommPort port;
  std::ostringstream out;
  port.DumpState(out, nullptr);
  EXPECT_EQ(out.str(), ClosedStateLines(""));
}

TEST_F(CommPortTest, TheOfferedPortsAreCom1ToCom4) {
  const CCommPort port;
  CString name = "unchanged";
  EXPECT_TRUE(port.GetDefaultPort(name));
  EXPECT_EQ(name, "COM1");

  CStringArray ports;
  ports.Add("first");
  EXPECT_TRUE(port.EnumPorts(ports));
  ASSERT_EQ(ports.GetSize(), 5);
  EXPECT_EQ(ports[0], "first");
  EXPECT_EQ(ports[1], "COM1");
  EXPECT_EQ(ports[2], "COM2");
  EXPECT_EQ(ports[3], "COM3");
  EXPECT_EQ(ports[4], "COM4");
}

}  // namespace
