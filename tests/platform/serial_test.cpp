// Serial ports on real pseudo-terminals: exclusive open, port names, the mode
// syntax, line settings read back, queues, break, and injected faults.
#include "win32/serial.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "case_names.h"
#include "framework/winapp.h"
#include "pty_fixture.h"
#include "win32/error.h"
#include "win32/fault.h"
#include "win32/profile.h"
#include "win32/serial_termios.h"
#include "win32/transfer.h"

namespace {

using test::OpenPort;
using test::PortTest;

// ---- opening ----

TEST_F(PortTest, APortHeldByAnotherHandleIsRefusedUntilClosed) {
  // The fixture already has this path open in m_port, so the second open competes with a handle of
  // the same process.
  EXPECT_EQ(OpenPort(m_pty.Path()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(CloseHandle(m_port));
  // The new handle goes back into m_port, so the member names an open port again when the test
  // ends.
  m_port = OpenPort(m_pty.Path());
  EXPECT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(PortTest, ClosedHandleIsNoLongerKnown) {
  ASSERT_TRUE(CloseHandle(m_port));
  // The stale value is used twice more, for a second close and for a state query. Both must answer
  // that the handle is invalid instead of reaching a descriptor that has since been closed.
  EXPECT_FALSE(CloseHandle(m_port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DCB dcb{};
  EXPECT_FALSE(GetCommState(m_port, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The member still carries the closed value, so it is reset to keep anything that runs after the
  // test body from using it as a port.
  m_port = INVALID_HANDLE_VALUE;
}

struct RefusedOpen {
  // Becomes the suffix of the test's name. The device name cannot serve for that, because
  // GoogleTest does not accept slashes or an empty string there.
  const char* label;
  const char* name;
  DWORD error;
  const char* text;  // the message text for the code, naming the device
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of its type. PrintToString puts quotes round the name, which keeps the empty one visible in a
// failure message.
void PrintTo(const RefusedOpen& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.name) << " -> " << c.error;
}

class SerialOpenRefused : public ::testing::TestWithParam<RefusedOpen> {};

// The code in the platform's numbering, and a text that names the device in
// the system's own words, as a person can look them up; once the thread's last
// error has moved on, the code's own text again.
TEST_P(SerialOpenRefused, GivesTheMatchingCodeAndATextNamingTheDevice) {
  // Cleared first, so that a code left by an earlier call cannot pass for the result of this open.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(OpenPort(GetParam().name), INVALID_HANDLE_VALUE);
  // Read straight after the open, before any other call can replace the thread's last error.
  const DWORD code = GetLastError();
  EXPECT_EQ(code, GetParam().error);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself and stores its
  // address through the pointer argument, hence the cast of &buffer. The text is copied into a
  // string before LocalFree releases it, and a failed lookup leaves the pointer null and gives an
  // empty string.
  const auto text = [](DWORD of) {
    char* buffer = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                   nullptr, of, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string copy = buffer != nullptr ? buffer : "";
    LocalFree(buffer);
    return copy;
  };
  // This first lookup has to come from the thread that failed and before the SetLastError below,
  // because the device's name is tied to that one failure and not to the number.
  const std::string named = text(code);
  EXPECT_EQ(named, GetParam().text);
  if (*GetParam().name == '\0') return;  // no device to name
  std::string elsewhere = "unread";
  // The last error belongs to a thread, and the new thread has had no failed open, so the same
  // number must give it the general text. The join ends the write to elsewhere before the
  // comparison reads it.
  std::thread([&] { elsewhere = text(code); }).join();
  EXPECT_NE(elsewhere, named) << "another thread's failure is not this one's";
  // Setting the same number by hand counts as a new failure, so the name of the device must be
  // gone from the text although the code is equal.
  SetLastError(code);
  EXPECT_NE(text(code), named) << "a later failure with the same code named nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Names, SerialOpenRefused,
    ::testing::Values(
        RefusedOpen{"NoSuchDevice", "/dev/horalink-no-such-port", ERROR_FILE_NOT_FOUND,
                    "/dev/horalink-no-such-port: No such file or directory\n"},
        RefusedOpen{"NoSuchFolder", "/dev/horalink-no-such-dir/ttyS0", ERROR_FILE_NOT_FOUND,
                    "/dev/horalink-no-such-dir/ttyS0: No such file or directory\n"},
        RefusedOpen{"EmptyName", "", ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\n"},
        RefusedOpen{"NotATerminal", "/dev/null", ERROR_INVALID_PARAMETER, "/dev/null: Not a serial port\n"},
        RefusedOpen{"AFolder", "/", ERROR_ACCESS_DENIED, "/: Is a directory\n"}),
    [](const ::testing::TestParamInfo<RefusedOpen>& c) { return std::string(c.param.label); });

// TIOCEXCL keeps out every program that does not lock the device, except
// root. It has to go with the port: left behind, it would keep the device from
// every user but root until the next reboot.
TEST(SerialOpen, OthersAreKeptOutOnlyWhileThePortIsOpen) {
  // Root is also what allows the child below to change its groups and user at all.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to open the device as another user";
  test::FaultScope faults;
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  // The file mode must admit everyone. Otherwise the child would be refused for lack of
  // permission, which gives 2, and neither expected answer could appear.
  ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);
  // 0: opened; 1: refused as busy; 2: refused otherwise; 3: could not drop root.
  const auto openAsNobody = [&] {
    // Dropping root applies to the whole process and cannot be undone, so it happens in a child
    // and the test itself keeps its rights for the next call.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The order matters: once setuid has given up root, the groups can no longer be changed. The
      // child leaves through _exit, so it does not run the exit handlers or flush the buffered
      // output it inherited from the test.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
      // becoming the child's controlling one.
      const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ::_exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
    }
    int status = 0;
    // A failed fork, a failed wait and a child killed by a signal all give -1, which matches none
    // of the expected answers and so fails the test.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  HANDLE port = test::OpenPort(pty.Path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_EQ(openAsNobody(), 1) << "another user opened the port while it was held";
  ASSERT_TRUE(CloseHandle(port));
  EXPECT_EQ(openAsNobody(), 0) << "the port stayed exclusive after it was closed";
}

TEST(SerialOpen, OnlyExclusiveOpensOfExistingPortsAreOffered) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  // Each of the two calls departs from an acceptable open in one argument, first the share mode
  // and then the creation mode, so the refusal can only come from that argument.
  const DWORD shareRead = 1;
  EXPECT_EQ(CreateFileA(pty.Path().c_str(), GENERIC_READ | GENERIC_WRITE, shareRead, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const DWORD createAlways = 2;
  EXPECT_EQ(CreateFileA(pty.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, createAlways,
                        0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PortTest, OpenLeavesTheLineRaw) {
  termios t{};
  // Asks the terminal driver directly instead of going through GetCommState, which reports in DCB
  // terms and has no member for echo or line editing.
  ASSERT_EQ(::tcgetattr(m_pty.Device(), &t), 0);
  // ECHO would send received bytes back to the peer, ICANON would hold input until a line end, and
  // ISIG would turn bytes such as 0x03 into signals.
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  // ICRNL would change a received carriage return into a newline, and IXON would swallow the bytes
  // 0x11 and 0x13. Binary data survives only with both off.
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// ---- port names ----

struct NameCase {
  // The text given to ResolvePortName; device is the path it must return, or the same text again
  // where no rule applies.
  const char* name;
  const char* device;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.name) << " -> " << ::testing::PrintToString(c.device);
}

class PortNameDefault : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameDefault, MapsComNamesAndKeepsEverythingElse) {
  ASSERT_EQ(AfxGetApp(), nullptr);  // no profile: only the built-in rule applies
  // The built-in rule counts ports from one and devices from zero: COM1 gives ttyS0 and COM255
  // gives ttyS254.
  EXPECT_EQ(ResolvePortName(GetParam().name), GetParam().device);
}

// The letters match in either case and the number must lie between 1 and 255 without a leading
// zero. COM256, COM0, COM01, a trailing colon and an inner space all fall outside the rule and
// come back unchanged, and so do paths, where neither $HOME nor ~ is expanded.
INSTANTIATE_TEST_SUITE_P(Names, PortNameDefault,
                         ::testing::Values(NameCase{"COM1", "/dev/ttyS0"},
                                           NameCase{"com4", "/dev/ttyS3"},
                                           NameCase{"Com12", "/dev/ttyS11"},
                                           NameCase{"COM255", "/dev/ttyS254"},
                                           NameCase{"COM256", "COM256"}, NameCase{"COM0", "COM0"},
                                           NameCase{"COM01", "COM01"}, NameCase{"COM", "COM"},
                                           NameCase{"COM1:", "COM1:"}, NameCase{"COM 1", "COM 1"},
                                           NameCase{"/dev/pts/3", "/dev/pts/3"},
                                           NameCase{"$HOME/ttyUSB0", "$HOME/ttyUSB0"},
                                           NameCase{"~/port", "~/port"}, NameCase{"", ""}),
                         [](const ::testing::TestParamInfo<NameCase>& c) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and insists that they differ, so "COM1:" and "COM 1" must not end up
                           // as the same name.
                           return case_names::FromText(c.param.name);
                         });

TEST(PortName, TheProfilesPortsSectionNamesTheDevice) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X characters in place, so the path has to be a writable string that
  // ends in them.
  std::string dir = (fs::temp_directory_path() / "hl-ports-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string profile = dir + "/Horalink.INI";
  // The key is written in lower case and looked up below in both cases, which shows that the
  // profile's keys ignore case as the COM names do.
  ASSERT_TRUE(WritePrivateProfileStringA("Ports", "com2", "/dev/ttyUSB0", profile.c_str()));
  {
    // The inner block ends the application object's life before the folder with its profile is
    // removed.
    CWinApp app("Horalink");
    app.SetProfileName(profile.c_str());
    EXPECT_EQ(ResolvePortName("COM2"), "/dev/ttyUSB0");
    EXPECT_EQ(ResolvePortName("com2"), "/dev/ttyUSB0");
    // COM3 has no entry in the section, so the built-in rule still answers: 3 - 1 gives ttyS2.
    EXPECT_EQ(ResolvePortName("COM3"), "/dev/ttyS2");
  }
  fs::remove_all(dir);
}

// ---- the mode syntax ----

struct ModeCase {
  const char* text;
  DWORD baud;
  BYTE parity;
  BYTE data;
  BYTE stop;
  // The expected fParity flag, which is true in the rows whose parity is anything but none.
  bool parityCheck;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class CommModeParsed : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CommModeParsed, FillsTheFourLineParameters) {
  const ModeCase& c = GetParam();
  // Starts from zero, so a parameter the text leaves out shows up as zero. That is why the rows
  // without a data size expect 0.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(BuildCommDCBA(c.text, &dcb)) << c.text;
  EXPECT_EQ(dcb.BaudRate, c.baud);
  EXPECT_EQ(dcb.Parity, c.parity);
  EXPECT_EQ(dcb.ByteSize, c.data);
  EXPECT_EQ(dcb.StopBits, c.stop);
  EXPECT_EQ(dcb.fParity, c.parityCheck ? 1u : 0u);
  EXPECT_EQ(dcb.fBinary, 1u);
  // Flow control stays off unless asked.
  EXPECT_EQ(dcb.fOutX | dcb.fInX | dcb.fOutxCtsFlow | dcb.fOutxDsrFlow | dcb.fDsrSensitivity, 0u);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
  // The length is the caller's own and must survive the parse.
  EXPECT_EQ(dcb.DCBlength, sizeof dcb);
}

// The rows cover both forms, key=value and comma-separated, with either letter case, spaces round
// the equals sign and an optional device prefix. A rate of 96 is the short form of 9600. In
// "38400,,7" the empty second field leaves the parity at its starting value while the third still
// sets seven data bits, and "to=on" is accepted without changing any checked member.
INSTANTIATE_TEST_SUITE_P(
    Texts, CommModeParsed,
    ::testing::Values(
        ModeCase{"baud=9600 parity=n data=8 stop=1", 9600, NOPARITY, 8, ONESTOPBIT, false},
        ModeCase{"BAUD=19200 PARITY=E DATA=7 STOP=2", 19200, EVENPARITY, 7, TWOSTOPBITS, true},
        ModeCase{"  baud = 4800   parity=o\tdata=5 stop=1.5 ", 4800, ODDPARITY, 5, ONE5STOPBITS,
                 true},
        ModeCase{"baud=115200 parity=m data=6 stop=1 to=on", 115200, MARKPARITY, 6, ONESTOPBIT,
                 true},
        ModeCase{"baud=96 parity=s", 9600, SPACEPARITY, 0, ONESTOPBIT, true},
        ModeCase{"COM1: baud=1200 data=8", 1200, NOPARITY, 8, ONESTOPBIT, false},
        ModeCase{"9600,n,8,1", 9600, NOPARITY, 8, ONESTOPBIT, false},
        ModeCase{"2400,E,7,2", 2400, EVENPARITY, 7, TWOSTOPBITS, true},
        ModeCase{"19200", 19200, NOPARITY, 0, ONESTOPBIT, false},
        ModeCase{"38400,,7", 38400, NOPARITY, 7, ONESTOPBIT, false},
        ModeCase{"com3:57600, o ,8", 57600, ODDPARITY, 8, ONESTOPBIT, true}),
    [](const ::testing::TestParamInfo<ModeCase>& c) { return case_names::FromText(c.param.text); });

TEST(CommMode, FlowKeysSetTheirFlags) {
  DCB dcb{};
  // One xon key drives both directions, fOutX and fInX. The dtr and rts keys choose among several
  // modes, where hs means handshake and tg means toggle.
  ASSERT_TRUE(BuildCommDCBA("xon=on odsr=on octs=on dtr=hs rts=tg idsr=on", &dcb));
  EXPECT_EQ(dcb.fOutX, 1u);
  EXPECT_EQ(dcb.fInX, 1u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
  EXPECT_EQ(dcb.fDsrSensitivity, 1u);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_HANDSHAKE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_TOGGLE);

  // Parses into the same block on purpose, without clearing it, to show which flags a later text
  // changes and which it leaves alone.
  ASSERT_TRUE(BuildCommDCBA("xon=off dtr=on rts=hs", &dcb));
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_HANDSHAKE);
  EXPECT_EQ(dcb.fOutxDsrFlow, 1u);  // not named again: kept
}

// The suite is instantiated without a name function, so GoogleTest numbers the cases; the text
// itself appears in the failure message instead.
class CommModeRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(CommModeRefused, LeavesTheBlockAsItWas) {
  DCB dcb{};
  // Nonzero values that differ from what the valid parts of the texts would store. In "baud=9600
  // parity=n data=8 stop=1 foo=1" four good keys come before the bad one, so a parser that wrote
  // as it went would leave 9600 here instead of 1234.
  dcb.BaudRate = 1234;
  dcb.ByteSize = 6;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = TWOSTOPBITS;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(BuildCommDCBA(GetParam(), &dcb)) << GetParam();
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(dcb.BaudRate, 1234u);
  EXPECT_EQ(dcb.ByteSize, 6);
  EXPECT_EQ(dcb.Parity, MARKPARITY);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  // A successful parse sets fBinary, so a zero here shows that not even this flag was touched.
  EXPECT_EQ(dcb.fBinary, 0u);
}

// Some rows sit close to valid texts. "stop=1.0" fails although 1 and 1.5 are accepted, "dtr=tg"
// fails because toggling is offered for rts only, and 99999999999 does not fit a DWORD, whose
// largest value is 4294967295. In the comma form later fields may be empty but the rate may not,
// and a device prefix with nothing after it is no mode.
INSTANTIATE_TEST_SUITE_P(Texts, CommModeRefused,
                         ::testing::Values("baud=abc", "parity=x", "data=9", "data=4", "foo=1",
                                           "stop=3", "stop=1.0", "baud=0", "baud=99999999999",
                                           "baud=9600 parity=n data=8 stop=1 foo=1",
                                           "baud=9600 parity", "baud", "=9600", "xon=yes", "dtr=tg",
                                           "to=1", "", "   ", "9600,n,8,1,x", "9600,q", ",n,8,1",
                                           "COM1:"));

TEST(CommMode, NullArgumentsAreRefused) {
  DCB dcb{};
  EXPECT_FALSE(BuildCommDCBA(nullptr, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(BuildCommDCBA("9600", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- line settings on the pty ----

struct LineCase {
  DWORD baud;
  // The stop bits as mode text, while stopBits is the constant the port must report. The two
  // numbers differ: the text "1" corresponds to ONESTOPBIT, which is 0.
  const char* stop;
  BYTE stopBits;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "baud=" << c.baud << " stop=" << c.stop;
}

// PortTest supplies the open port and WithParamInterface adds only the parameter. TestWithParam
// would bring in a second ::testing::Test base.
class LineSettingsReadBack : public PortTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsReadBack, AsSet) {
  const LineCase& c = GetParam();
  // Parity and data size stay at none and eight, the format a pty reports whatever it is asked
  // for, so only the rate and the stop bits are really under test.
  const std::string mode =
      "baud=" + std::to_string(c.baud) + " parity=n data=8 stop=" + std::string(c.stop);
  DCB wanted{};
  wanted.DCBlength = sizeof wanted;
  ASSERT_TRUE(BuildCommDCBA(mode.c_str(), &wanted));
  ASSERT_TRUE(SetCommState(m_port, &wanted)) << GetLastError();
  // A separate, empty block, so the values checked below can only come from the port and not from
  // the request.
  DCB got{};
  ASSERT_TRUE(GetCommState(m_port, &got));
  EXPECT_EQ(got.BaudRate, c.baud);
  EXPECT_EQ(got.ByteSize, 8);
  EXPECT_EQ(got.Parity, NOPARITY);
  EXPECT_EQ(got.StopBits, c.stopBits);
  EXPECT_EQ(got.fParity, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LineSettingsReadBack,
    ::testing::Values(LineCase{1200, "1", ONESTOPBIT}, LineCase{2400, "2", TWOSTOPBITS},
                      LineCase{4800, "1", ONESTOPBIT}, LineCase{9600, "2", TWOSTOPBITS},
                      LineCase{19200, "1", ONESTOPBIT}, LineCase{38400, "2", TWOSTOPBITS},
                      LineCase{57600, "1", ONESTOPBIT}, LineCase{115200, "2", TWOSTOPBITS}),
    [](const ::testing::TestParamInfo<LineCase>& c) {
      return "Baud" + std::to_string(c.param.baud) + "Stop" + c.param.stop;
    });

struct Unsettable {
  // The four members go into the block unchecked, so a row can hold values that BuildCommDCBA
  // would never produce.
  DWORD baud;
  BYTE data;
  BYTE parity;
  BYTE stop;
};

// The block's own member values, as the table gives them.
std::string Members(const Unsettable& c) {
  // The BYTE members go through to_string because a stream would print them as characters, not as
  // numbers.
  return "Baud" + std::to_string(c.baud) + "Data" + std::to_string(c.data) + "Parity" +
         std::to_string(c.parity) + "Stop" + std::to_string(c.stop);
}

void PrintTo(const Unsettable& c, std::ostream* os) { *os << Members(c); }

class LineSettingsRefused : public PortTest, public ::testing::WithParamInterface<Unsettable> {};

TEST_P(LineSettingsRefused, LeaveTheLineAsItWas) {
  DCB before{};
  ASSERT_TRUE(GetCommState(m_port, &before));
  // Everything but the four members under test stays zero, so no flow control setting can be the
  // cause of the refusal.
  DCB dcb{};
  dcb.BaudRate = GetParam().baud;
  dcb.ByteSize = GetParam().data;
  dcb.Parity = GetParam().parity;
  dcb.StopBits = GetParam().stop;
  EXPECT_FALSE(SetCommState(m_port, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DCB after{};
  ASSERT_TRUE(GetCommState(m_port, &after));
  EXPECT_EQ(after.BaudRate, before.BaudRate);
  EXPECT_EQ(after.StopBits, before.StopBits);
}

// Each row spoils an otherwise valid setting. Parity 5 and stop 3 lie just past the last
// constants, SPACEPARITY (4) and TWOSTOPBITS (2). The last two 1.5 and 2 stop bit rows fail only
// in combination: 1.5 goes with five data bits, and five data bits do not go with 2.
INSTANTIATE_TEST_SUITE_P(
    Settings, LineSettingsRefused,
    ::testing::Values(Unsettable{14400, 8, NOPARITY, ONESTOPBIT},  // no such line rate here
                      Unsettable{0, 8, NOPARITY, ONESTOPBIT},
                      Unsettable{9600, 9, NOPARITY, ONESTOPBIT},
                      Unsettable{9600, 4, NOPARITY, ONESTOPBIT}, Unsettable{9600, 8, 5, ONESTOPBIT},
                      Unsettable{9600, 8, NOPARITY, 3}, Unsettable{9600, 8, NOPARITY, ONE5STOPBITS},
                      Unsettable{9600, 5, NOPARITY, TWOSTOPBITS}),
    [](const ::testing::TestParamInfo<Unsettable>& c) { return Members(c.param); });

// A pty drops parity and character size; the flags we give it are checked here.
struct FlagCase {
  BYTE parity;
  BYTE data;
  BYTE stop;
  // The exact value expected under the mask PARENB | PARODD | CMSPAR, so a flag that should be
  // clear is checked too; size is the same for CSIZE.
  tcflag_t parityFlags;
  tcflag_t size;
};

// The usual short form of a line's format: "8N1", "7E1_5" (1.5 stop bits).
std::string ShortForm(const FlagCase& c) {
  // Both tables are indexed by the DCB constants, so their order must follow them: none, odd,
  // even, mark, space are 0 to 4, and 1, 1.5 and 2 stop bits are 0 to 2. There is no range check.
  // Even parity with seven bits and ONESTOPBIT gives "7E1".
  static const char* const kParity[] = {"N", "O", "E", "M", "S"};
  static const char* const kStop[] = {"1", "1_5", "2"};
  return std::to_string(c.data) + kParity[c.parity] + kStop[c.stop];
}

void PrintTo(const FlagCase& c, std::ostream* os) { *os << ShortForm(c); }

class LineFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LineFlags, BuildAndReadBack) {
  const FlagCase& c = GetParam();
  DCB dcb{};
  dcb.BaudRate = 9600;
  dcb.ByteSize = c.data;
  dcb.Parity = c.parity;
  dcb.StopBits = c.stop;
  dcb.fParity = c.parity != NOPARITY;
  termios t{};
  // The flags are built in memory with no device involved. The raw base comes first and the DCB is
  // laid over it.
  platform::serial::MakeRaw(t);
  ASSERT_TRUE(platform::serial::ApplyDcb(dcb, t));
  // Mark and space are both "sticky" parity, marked by CMSPAR. PARODD then tells them apart: set
  // for mark, clear for space.
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
  EXPECT_EQ(t.c_cflag & CSIZE, c.size);
  // termios has a single bit for more than one stop bit. ReadDcb can therefore tell 1.5 from 2
  // only by the character size: with five data bits the bit means 1.5, otherwise 2.
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop != ONESTOPBIT);
  EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != NOPARITY);
  // CREAD enables the receiver, and CLOCAL makes the line ignore the modem's carrier signal.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));

  DCB back{};
  platform::serial::ReadDcb(t, back);
  EXPECT_EQ(back.BaudRate, 9600u);
  EXPECT_EQ(back.Parity, c.parity);
  EXPECT_EQ(back.ByteSize, c.data);
  EXPECT_EQ(back.StopBits, c.stop);
  EXPECT_EQ(back.fParity, dcb.fParity);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineFlags,
    ::testing::Values(FlagCase{NOPARITY, 8, ONESTOPBIT, 0, CS8},
                      FlagCase{EVENPARITY, 7, ONESTOPBIT, PARENB, CS7},
                      FlagCase{ODDPARITY, 7, TWOSTOPBITS, PARENB | PARODD, CS7},
                      FlagCase{MARKPARITY, 7, ONESTOPBIT, PARENB | PARODD | CMSPAR, CS7},
                      FlagCase{SPACEPARITY, 8, ONESTOPBIT, PARENB | CMSPAR, CS8},
                      FlagCase{NOPARITY, 6, TWOSTOPBITS, 0, CS6},
                      FlagCase{EVENPARITY, 5, ONE5STOPBITS, PARENB, CS5}),
    [](const ::testing::TestParamInfo<FlagCase>& c) { return ShortForm(c.param); });

TEST(LineFlagsFlow, FlowControlOnlyWhenAsked) {
  DCB dcb{};
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  // The text names neither rate nor size, so the 9600 and 8 set by hand remain. A rate of zero
  // would make the block unusable.
  ASSERT_TRUE(BuildCommDCBA("xon=on octs=on", &dcb));
  termios t{};
  platform::serial::MakeRaw(t);
  ASSERT_TRUE(platform::serial::ApplyDcb(dcb, t));
  EXPECT_NE(t.c_iflag & IXON, 0u);
  EXPECT_NE(t.c_iflag & IXOFF, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  DCB back{};
  platform::serial::ReadDcb(t, back);
  EXPECT_EQ(back.fOutX, 1u);
  EXPECT_EQ(back.fInX, 1u);
  EXPECT_EQ(back.fOutxCtsFlow, 1u);
  // CRTSCTS covers both directions with one flag, so asking for octs alone reads back with the RTS
  // handshake as well.
  EXPECT_EQ(back.fRtsControl, RTS_CONTROL_HANDSHAKE);
}

TEST_F(PortTest, KeptLineSettingsReadBackWhatAPtyDrops) {
  DCB wanted{};
  ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=e data=7 stop=1", &wanted));
  ASSERT_TRUE(SetCommState(m_port, &wanted));

  DCB got{};
  ASSERT_TRUE(GetCommState(m_port, &got));
  EXPECT_EQ(got.Parity, NOPARITY);  // what the pty driver really holds
  EXPECT_EQ(got.ByteSize, 8);

  // Switched on only after SetCommState, yet the asked-for settings appear. The port therefore
  // remembers them in any case, and the switch only selects what GetCommState reports.
  platform::fault::KeepLineSettings(true);
  ASSERT_TRUE(GetCommState(m_port, &got));
  EXPECT_EQ(got.Parity, EVENPARITY);
  EXPECT_EQ(got.ByteSize, 7);
  EXPECT_EQ(got.BaudRate, 9600u);
  EXPECT_EQ(got.fParity, 1u);
}

// A pty keeps its own character format and the C library then reports EINVAL
// for a change of parity alone; the change must still count as applied, so that
// the caller's read-back, not SetCommState, tells what the line really holds.
TEST_F(PortTest, AChangeOfParityAloneIsAppliedAsFarAsTheDriverKeepsIt) {
  DCB plain{};
  ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=n data=8 stop=1", &plain));
  ASSERT_TRUE(SetCommState(m_port, &plain));
  // Copying the block and parsing only "parity=e" into it leaves rate, size and stop bits equal,
  // so the second SetCommState asks for a change of parity and nothing else.
  DCB even = plain;
  ASSERT_TRUE(BuildCommDCBA("parity=e", &even));

  EXPECT_TRUE(SetCommState(m_port, &even));
  DCB got{};
  ASSERT_TRUE(GetCommState(m_port, &got));
  EXPECT_EQ(got.Parity, NOPARITY);
  EXPECT_EQ(got.BaudRate, 9600u);
}

TEST_F(PortTest, TimeoutsAreKeptPerPort) {
  // Five different values, so two members exchanged on the way in or out would show.
  COMMTIMEOUTS set{10, 20, 30, 40, 50};
  ASSERT_TRUE(SetCommTimeouts(m_port, &set));
  COMMTIMEOUTS got{};
  ASSERT_TRUE(GetCommTimeouts(m_port, &got));
  EXPECT_EQ(got.ReadIntervalTimeout, 10u);
  EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 20u);
  EXPECT_EQ(got.ReadTotalTimeoutConstant, 30u);
  EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 40u);
  EXPECT_EQ(got.WriteTotalTimeoutConstant, 50u);
}

// ---- queues and break ----

TEST_F(PortTest, PurgeDiscardsWhatHasArrived) {
  ASSERT_TRUE(m_pty.Send("stale bytes"));
  // "stale bytes" is 11 characters long. Without the wait some of them could arrive after the
  // purge and turn up in the read below.
  ASSERT_TRUE(m_pty.WaitForInput(11));
  ASSERT_TRUE(PurgeComm(m_port, PURGE_RXABORT | PURGE_RXCLEAR));
  ASSERT_TRUE(m_pty.Send("new"));
  // All three bytes are in the queue before the read, so ReadFile can finish at once and return
  // TRUE instead of leaving the operation pending.
  ASSERT_TRUE(m_pty.WaitForInput(3));

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  test::Closer closeEvent(event);
  OVERLAPPED ov{};
  ov.hEvent = event;
  char buffer[32] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(m_port, buffer, sizeof buffer, &read, &ov));
  EXPECT_EQ(std::string(buffer, read), "new");
}

TEST_F(PortTest, FlushPurgeAndBreakSucceedOnAnOpenPort) {
  // A limit of zero is enough when no output is waiting.
  EXPECT_TRUE(FlushFileBuffers(m_port, 0));
  EXPECT_TRUE(PurgeComm(m_port, 0));
  EXPECT_TRUE(PurgeComm(m_port, PURGE_TXABORT | PURGE_TXCLEAR));
  // 0x0F combines the four purge flags, 1, 2, 4 and 8. The next bit, 0x10, is no purge flag and is
  // refused below, while an empty mask is accepted.
  EXPECT_TRUE(PurgeComm(m_port, 0x0F));
  EXPECT_TRUE(SetupComm(m_port, 4096, 4096));
  EXPECT_TRUE(SetCommBreak(m_port));
  EXPECT_TRUE(ClearCommBreak(m_port));
  EXPECT_FALSE(PurgeComm(m_port, 0x10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A line held by flow control never takes the output: the drain gives up at
// its limit and discards what waits, so the next drain finds nothing left. A
// purge of the transmit side discards it too; one of the receive side does not.
TEST_F(PortTest, ADrainOfHeldOutputGivesUpAtItsLimitAndDiscardsIt) {
  platform::fault::HoldOutput();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(FlushFileBuffers(m_port, 20));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  // Succeeds even with no time allowed, which shows that the failed drain emptied the queue.
  EXPECT_TRUE(FlushFileBuffers(m_port, 0));

  platform::fault::HoldOutput();
  ASSERT_TRUE(PurgeComm(m_port, PURGE_RXABORT | PURGE_RXCLEAR));
  // The receive-side purge left the output held, so this drain fails and, in failing, discards it.
  // The output has to be held anew before the transmit-side purge is tried.
  EXPECT_FALSE(FlushFileBuffers(m_port, 0));
  platform::fault::HoldOutput();
  ASSERT_TRUE(PurgeComm(m_port, PURGE_TXCLEAR));
  EXPECT_TRUE(FlushFileBuffers(m_port, 0));
}

TEST_F(PortTest, ADrainOfAPortWhoseDeviceHasGoneFails) {
  // Closing the master side hangs up the terminal, as when an adapter is unplugged. The drain must
  // report the lost device, not the ERROR_SEM_TIMEOUT of a line that is merely held.
  m_pty.CloseMaster();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(FlushFileBuffers(m_port, 1000));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

using PortCall = std::function<BOOL(HANDLE)>;

struct NamedCall {
  // Shown in failure messages, since a std::function cannot say which call it wraps.
  const char* name;
  PortCall call;
};

// Every call is reduced to one shape, a handle in and a BOOL out, with arguments that are valid in
// themselves, so only the handle or an injected fault can make it fail.
// InjectedFaultsFailTheNamedCallOnly pairs these entries with its own list by position, so a new
// or moved entry needs the same change there.
const NamedCall kPortCalls[] = {
    {"GetCommState",
     [](HANDLE h) {
       DCB d{};
       return GetCommState(h, &d);
     }},
    {"SetCommState",
     [](HANDLE h) {
       DCB d{};
       // Gives SetCommState a usable setting; a zeroed block would be refused for its rate even on
       // a good port.
       BuildCommDCBA("9600,n,8,1", &d);
       return SetCommState(h, &d);
     }},
    {"SetCommTimeouts",
     [](HANDLE h) {
       COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
       return SetCommTimeouts(h, &t);
     }},
    {"SetupComm", [](HANDLE h) { return SetupComm(h, 4096, 4096); }},
    {"PurgeComm", [](HANDLE h) { return PurgeComm(h, 0x0F); }},
    {"FlushFileBuffers", [](HANDLE h) { return FlushFileBuffers(h, 0); }},
    {"SetCommBreak", [](HANDLE h) { return SetCommBreak(h); }},
    {"ClearCommBreak", [](HANDLE h) { return ClearCommBreak(h); }},
};

TEST(SerialBadHandle, EveryCallRefusesAHandleThatIsNoPort) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  test::Closer closeEvent(event);
  // Covers the two usual "no handle" values and a live handle of another kind, which must be
  // recognised as no port. The cast gives the braced list a single element type.
  for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), event}) {
    for (const NamedCall& c : kPortCalls) {
      // Cleared for every call, because the one before it left the very code that is expected
      // here.
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(c.call(bad)) << c.name;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name;
    }
  }
}

// ---- faults a pty cannot produce ----

TEST_F(PortTest, InjectedFaultsFailTheNamedCallOnly) {
  using platform::fault::Call;
  const Call calls[] = {Call::GetCommState, Call::SetCommState,  Call::SetCommTimeouts,
                        Call::SetupComm,    Call::PurgeComm,     Call::FlushFileBuffers,
                        Call::SetCommBreak, Call::ClearCommBreak};
  // Guards only the length of the two lists; that their order agrees is up to whoever edits them.
  static_assert(std::size(calls) == std::size(kPortCalls));
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    platform::fault::Inject(calls[i], ERROR_GEN_FAILURE);
    // The other calls run while the fault is still armed. They must neither fail nor use it up, so
    // that the named call below still meets it.
    for (std::size_t j = 0; j < std::size(kPortCalls); ++j) {
      if (j == i) continue;
      EXPECT_TRUE(kPortCalls[j].call(m_port))
          << kPortCalls[j].name << " with " << kPortCalls[i].name;
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(kPortCalls[i].call(m_port)) << kPortCalls[i].name;
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE) << kPortCalls[i].name;
    // An injection without counts fails one call only. This also leaves nothing armed for the next
    // round of the loop.
    EXPECT_TRUE(kPortCalls[i].call(m_port)) << kPortCalls[i].name << " failed twice";
  }
}

TEST_F(PortTest, InjectedFaultSkipsAndRepeatsAsAsked) {
  using platform::fault::Call;
  // The last two arguments are how many calls to let through and how many to fail: calls 1 and 2
  // succeed, 3 and 4 fail, and 5 succeeds again.
  platform::fault::Inject(Call::SetCommBreak, ERROR_DEVICE_NOT_CONNECTED, 2, 2);
  const bool expected[] = {true, true, false, false, true};
  for (bool ok : expected) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SetCommBreak(m_port) != FALSE, ok);
    // A successful call must leave the last error alone, so the value set above is still there.
    EXPECT_EQ(GetLastError(), ok ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED);
  }
}

TEST(SerialFault, CreateFileAndBuildCommDCBFailAsInjected) {
  test::FaultScope faults;
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  platform::fault::Inject(platform::fault::Call::CreateFile, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenPort(pty.Path()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The same path opens right after the injected failure, so the refused open did not leave the
  // device held.
  HANDLE port = OpenPort(pty.Path());
  test::Closer closePort(port);
  EXPECT_NE(port, INVALID_HANDLE_VALUE);

  platform::fault::Inject(platform::fault::Call::BuildCommDCB, ERROR_NOT_ENOUGH_MEMORY);
  DCB dcb{};
  EXPECT_FALSE(BuildCommDCBA("9600,n,8,1", &dcb));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // An injected failure leaves the block untouched, just as a refused text does.
  EXPECT_EQ(dcb.BaudRate, 0u);
  EXPECT_TRUE(BuildCommDCBA("9600,n,8,1", &dcb));
}

}  // namespace
