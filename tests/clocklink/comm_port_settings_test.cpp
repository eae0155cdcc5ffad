// The port's line parameters as texts, and its settings in the profile: read
// and applied at construction (auto-open), written back at destruction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clocklink/comm_port.h"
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
using ::testing::UnorderedElementsAre;

using fixtures::ReportText;

// Common ground for the suites below. They drive a real CCommPort on the simulated clock's device
// and look at what it leaves behind: the line's DCB, the message boxes in boxes_, the log, and the
// profile once the port has been destroyed.
class SettingsTest : public fixtures::SimClockTest {
 protected:
  // Builds the "Section/Key" form that profile_.Entries() lists, so "Baud" gives
  // "Communication/Baud"; the caller adds "=" and the value.
  std::string Entry(const char* key) const { return std::string(keys::kCommunication) + "/" + key; }

  // A profile that has the port open it at construction.
  void StorePort(int verbose = 0) {
    // AutoOpen is not written here: with no entry in the profile it counts as on, so storing the
    // name is enough for the next port to open it.
    profile_.Set(keys::kCommunication, keys::kCommPort, Device().c_str());
    profile_.Set(keys::kDebug, keys::kVerbose, verbose);
  }

  // True while a GetCommState fault injected earlier is still waiting: the
  // line was not read since.
  static bool LineUntouched() {
    // Take needs somewhere to put the fault's error code; what matters here is whether a fault was
    // still there.
    DWORD error = 0;
    return platform::fault::Take(Call::GetCommState, &error);
  }
};

// Each setter's accepted and refused texts. A refused text never reaches the
// line; an accepted one is applied (the line keeps what it is given).
enum class Member { Baud, DataLength, Parity, StopLength };

// For refused texts `value` is 0, which also equals NOPARITY and ONESTOPBIT, so `accepted` has to
// be looked at first.
struct SetterCase {
  const char* label;
  Member member;
  const char* text;
  bool accepted;
  DWORD value;  // the member afterwards, when accepted
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.label; }

// Each case runs with a freshly opened port, since a setter whose value the line refuses closes
// the port.
class SetterTest : public SettingsTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterTest, AppliesOrRefusesTheText) {
  const SetterCase& c = GetParam();
  // The checks read the line back through GetState, so it has to report the data bits and parity
  // it was given, whatever the simulated device would make of them.
  platform::fault::KeepLineSettings(true);
  CCommPort port;
  // With reports switched on, an empty list of boxes shows that nothing was reported, not that
  // reports were silenced.
  port.m_bVerbose = true;
  ASSERT_TRUE(port.Open(Device().c_str()));

  // Start from a line that differs from the expected value in the member.
  DCB dcb;
  ASSERT_TRUE(port.GetState(dcb));
  dcb.BaudRate = 2400;
  dcb.ByteSize = 6;
  dcb.Parity = ODDPARITY;
  // None of the other starting values (2400, 6, odd) is expected by a case, but both stop lengths
  // are, so this one depends on the case: "1" starts from TWOSTOPBITS and " 2" from ONESTOPBIT. A
  // setter that did nothing would therefore be caught.
  dcb.StopBits = c.value == TWOSTOPBITS ? ONESTOPBIT : TWOSTOPBITS;
  ASSERT_TRUE(port.SetState(dcb));

  const CString text = c.text;
  // The switch has no default, so that a compiler can warn when a Member is added without its
  // setter.
  const auto set = [&] {
    switch (c.member) {
      case Member::Baud: return port.SetBaud(text);
      case Member::DataLength: return port.SetDataLength(text);
      case Member::Parity: return port.SetParity(text);
      case Member::StopLength: return port.SetStopLength(text);
    }
    return false;
  };

  if (!c.accepted) {
    // A setter that did read the line would fail on this fault and return false too. The return
    // value alone cannot tell the two refusals apart, so LineUntouched looks whether the fault is
    // still waiting.
    Inject(Call::GetCommState, ERROR_GEN_FAILURE);
    EXPECT_FALSE(set());
    EXPECT_TRUE(LineUntouched()) << "the text was refused before the line was read";
    EXPECT_TRUE(port.IsOpen());
    EXPECT_THAT(boxes_.Texts(), IsEmpty());
    return;
  }
  EXPECT_TRUE(set());
  // A setter's true is not taken at its word: the DCB is read afresh and the one member compared.
  ASSERT_TRUE(port.GetState(dcb));
  switch (c.member) {
    case Member::Baud: EXPECT_EQ(dcb.BaudRate, c.value); break;
    case Member::DataLength: EXPECT_EQ(dcb.ByteSize, c.value); break;
    case Member::Parity: EXPECT_EQ(dcb.Parity, c.value); break;
    case Member::StopLength: EXPECT_EQ(dcb.StopBits, c.value); break;
  }
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

// Numbers are read from the leading digits, so "4800 bps" is 4800 and "1.5" is 1, one stop bit. A
// data length keeps its low byte: 264 is 256 + 8, hence 8. "Resource error!" is in the table
// because GetParity gives that text for some parities, and a saved profile can hand it back to
// SetParity.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetterTest,
    ::testing::Values(SetterCase{"Baud", Member::Baud, "19200", true, 19200},
                      SetterCase{"BaudLeadingDigits", Member::Baud, "4800 bps", true, 4800},
                      SetterCase{"DataLength", Member::DataLength, "7", true, 7},
                      SetterCase{"DataLengthLow8Bits", Member::DataLength, "264", true, 8},
                      SetterCase{"ParityEmpty", Member::Parity, "", true, NOPARITY},
                      SetterCase{"ParityNamed", Member::Parity, "x", false, 0},
                      SetterCase{"ParityResourceError", Member::Parity, "Resource error!", false, 0},
                      SetterCase{"Stop1", Member::StopLength, "1", true, ONESTOPBIT},
                      SetterCase{"Stop2AfterSpace", Member::StopLength, " 2", true, TWOSTOPBITS},
                      SetterCase{"Stop1Point5", Member::StopLength, "1.5", true, ONESTOPBIT},
                      SetterCase{"Stop3", Member::StopLength, "3", false, 0},
                      SetterCase{"Stop0", Member::StopLength, "0", false, 0},
                      SetterCase{"StopAbc", Member::StopLength, "abc", false, 0}),
    fixtures::ByLabel());

// "9" reads as a number, so unlike a refused text it gets as far as SetCommState, and that failure
// closes the port. Called directly, the setter adds no box of its own; the second box, with the
// setter's name, belongs to loading stored settings.
TEST_F(SettingsTest, AValueTheLineRefusesClosesThePort) {
  CCommPort port;
  port.m_bVerbose = true;
  ASSERT_TRUE(port.Open(Device().c_str()));
  EXPECT_FALSE(port.SetDataLength("9"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText("SetCommState", ERROR_INVALID_PARAMETER)));
}

// The texts given to the setters are ones an open port accepts, so the false can only come from
// the port being closed.
TEST_F(SettingsTest, LineParametersOfAClosedPortGiveFalseAndLeaveTheText) {
  CCommPort port;
  port.m_bVerbose = true;
  CString text = "unchanged";
  EXPECT_FALSE(port.GetBaud(text));
  EXPECT_FALSE(port.GetDataLength(text));
  EXPECT_FALSE(port.GetParity(text));
  EXPECT_FALSE(port.GetStopLength(text));
  EXPECT_FALSE(port.GetPortName(text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_FALSE(port.SetBaud("9600"));
  EXPECT_FALSE(port.SetDataLength("8"));
  EXPECT_FALSE(port.SetParity(""));
  EXPECT_FALSE(port.SetStopLength("1"));
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

// The getters' texts for the line as it stands.
struct GetterCase {
  const char* label;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
  // Odd parity has the same empty text as no parity, so the text does not tell the two apart.
  const char* parityText;
  const char* stopText;  // null: no text
};

void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.label; }

class GetterTest : public SettingsTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(GetterTest, FormatsTheLine) {
  const GetterCase& c = GetParam();
  platform::fault::KeepLineSettings(true);
  CCommPort port;
  ASSERT_TRUE(port.Open(Device().c_str()));
  DCB dcb;
  ASSERT_TRUE(port.GetState(dcb));
  dcb.BaudRate = 4800;
  dcb.ByteSize = c.byteSize;
  dcb.Parity = c.parity;
  dcb.StopBits = c.stopBits;
  // The line is set through the DCB because the texts cannot reach every state: "1.5" given to
  // SetStopLength ends as one stop bit, never as ONE5STOPBITS.
  ASSERT_TRUE(port.SetState(dcb));

  CString text;
  ASSERT_TRUE(port.GetBaud(text));
  EXPECT_EQ(text, "4800");
  ASSERT_TRUE(port.GetDataLength(text));
  EXPECT_EQ(text, std::to_string(c.byteSize).c_str());
  ASSERT_TRUE(port.GetParity(text));
  EXPECT_EQ(text, c.parityText);
  // Marks the text, so that the case without a stop text shows that a failing GetStopLength leaves
  // its argument alone.
  text = "unchanged";
  EXPECT_EQ(port.GetStopLength(text), c.stopText != nullptr);
  EXPECT_EQ(text, c.stopText != nullptr ? c.stopText : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GetterTest,
    ::testing::Values(GetterCase{"NoParity", 8, NOPARITY, ONESTOPBIT, "", "1"},
                      GetterCase{"Odd", 7, ODDPARITY, TWOSTOPBITS, "", "2"},
                      GetterCase{"Even", 8, EVENPARITY, ONESTOPBIT, "Resource error!", "1"},
                      GetterCase{"Mark", 7, MARKPARITY, ONESTOPBIT, "Resource error!", "1"},
                      GetterCase{"Space", 8, SPACEPARITY, ONESTOPBIT, "Resource error!", "1"},
                      GetterCase{"OneAndAHalfStopBits", 5, NOPARITY, ONE5STOPBITS, "", nullptr}),
    fixtures::ByLabel());

// The names are appended to the caller's array, not put in place of its contents: "first" stays at
// index 0 and the two empty names follow, which makes three.
TEST_F(SettingsTest, BothParityNamesAreEmpty) {
  const CCommPort port;
  CStringArray names;
  names.Add("first");
  EXPECT_TRUE(port.GetParityNames(names));
  ASSERT_EQ(names.GetSize(), 3);
  EXPECT_EQ(names[1], "");
  EXPECT_EQ(names[2], "");
}

// Close does not forget the name; before the first successful Open there is none to give.
TEST_F(SettingsTest, ThePortNameIsTheLastOneOpened) {
  CCommPort port;
  CString name = "unchanged";
  EXPECT_FALSE(port.GetPortName(name));
  EXPECT_EQ(name, "unchanged");
  ASSERT_TRUE(port.Open(Device().c_str()));
  port.Close();
  EXPECT_TRUE(port.GetPortName(name));
  EXPECT_EQ(name, Device().c_str());
}

// Construction reads the flags and opens the stored port when auto-open is on.
struct ConstructionCase {
  const char* label;
  bool storePort;
  int autoOpen;
  bool opened;
  // LoadSettings tells whether a stored port was found, not whether it was opened: with AutoOpen=0
  // it is still true while the port stays closed.
  bool loadResult;
};

void PrintTo(const ConstructionCase& c, std::ostream* os) { *os << c.label; }

class ConstructionTest : public SettingsTest,
                         public ::testing::WithParamInterface<ConstructionCase> {};

TEST_P(ConstructionTest, OpensTheStoredPortWhenAsked) {
  const ConstructionCase& c = GetParam();
  if (c.storePort) {
    StorePort();
  }
  // Written for every case, so that none leans on the default; any value but 0, such as 7, counts
  // as on.
  profile_.Set(keys::kIntelligence, keys::kAutoOpen, c.autoOpen);

  CCommPort port;
  EXPECT_EQ(port.IsOpen(), c.opened);
  EXPECT_EQ(port.m_bAutoOpen, c.autoOpen != 0);
  EXPECT_FALSE(port.m_bVerbose);
  EXPECT_EQ(port.m_strPort, c.opened ? Device().c_str() : "");
  EXPECT_EQ(port.LoadSettings(), c.loadResult);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ConstructionTest,
    ::testing::Values(ConstructionCase{"NoStoredPort", false, 1, false, false},
                      ConstructionCase{"AutoOpen", true, 1, true, true},
                      ConstructionCase{"AutoOpenOff", true, 0, false, true},
                      ConstructionCase{"AutoOpenAnyNonZero", true, 7, true, true}),
    fixtures::ByLabel());

// 19200 and two stop bits differ from the 9600 and one stop bit a port gets when neither is
// stored, so finding them shows that the entries reached the line.
TEST_F(SettingsTest, StoredLineParametersAreAppliedAfterTheAutoOpen) {
  StorePort();
  profile_.Set(keys::kCommunication, keys::kBaud, "19200");
  profile_.Set(keys::kCommunication, keys::kStopLength, "2");
  CCommPort port;
  ASSERT_TRUE(port.IsOpen());
  DCB dcb;
  ASSERT_TRUE(port.GetState(dcb));
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
}

// A stored parameter that cannot be applied undoes the auto-open: the
// setter's name is reported (after the line's own report), no log is written.
struct RefusedCase {
  const char* label;
  const char* entry;
  const char* value;
  std::vector<std::string> boxes;  // with Verbose = 1
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class RefusedParameterTest : public SettingsTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedParameterTest, ClosesThePortAndReportsTheSetter) {
  const RefusedCase& c = GetParam();
  // Verbose is stored as 1 because the failures happen inside the constructor, before a test could
  // set m_bVerbose on the object.
  StorePort(1);
  profile_.Set(keys::kCommunication, c.entry, c.value);
  {
    CCommPort port;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_THAT(boxes_.Texts(), ::testing::ElementsAreArray(c.boxes));
  }
  EXPECT_FALSE(LogExists());

  boxes_.Clear();
  // This has to wait until the first port is gone: its destructor writes its own Verbose=1 to the
  // profile and would undo an earlier 0.
  profile_.Set(keys::kDebug, keys::kVerbose, 0);
  CCommPort quiet;
  EXPECT_FALSE(quiet.IsOpen());
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

// Both values read as numbers and are turned down by the line itself, hence two boxes each:
// SetCommState's, then the setter's. A text refused before the line is touched gives one box, as
// the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedParameterTest,
    ::testing::Values(
        RefusedCase{"DataLength",
                    keys::kDataLength,
                    "9",
                    {ReportText("SetCommState", ERROR_INVALID_PARAMETER),
                     ReportText("SetDataLength", ERROR_INVALID_PARAMETER)}},
        RefusedCase{"Baud",
                    keys::kBaud,
                    "12345",
                    {ReportText("SetCommState", ERROR_INVALID_PARAMETER),
                     ReportText("SetBaud", ERROR_INVALID_PARAMETER)}}),
    fixtures::ByLabel());

// Texts the setters refuse without a system call: the port is closed, and the
// report carries the last error as it stands, here one set before the port
// was made (no call on the way changes it).
TEST_F(SettingsTest, RefusedStoredTextsCloseThePort) {
  struct Refused {
    const char* entry;
    const char* value;
    // The name as the report has it: for the stop length it is "StopLength", without the "Set" the
    // other setters' reports carry.
    const char* name;
  };
  for (const Refused& c : {Refused{keys::kParity, "x", "SetParity"},
                           Refused{keys::kStopLength, "3", "StopLength"}}) {
    SCOPED_TRACE(c.entry);
    StorePort(1);
    profile_.Set(keys::kCommunication, c.entry, c.value);
    boxes_.Clear();
    // Set after the profile writes and as the last step before the port is made, so that nothing
    // the test does itself can replace the code the report is to show.
    SetLastError(ERROR_NOT_FOUND);
    {
      CCommPort port;
      EXPECT_FALSE(port.IsOpen());
      EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText(c.name, ERROR_NOT_FOUND)));
    }
    // Null removes the entry. Left in place, the refused parity would still be there in the second
    // round, which expects the stop length's report alone.
    profile_.Set(keys::kCommunication, c.entry, nullptr);
  }
}

// Two lives of a port on one profile. The first gets even parity from Mode and, when destroyed,
// saves GetParity's "Resource error!"; the second loads that text, SetParity refuses it, and the
// port ends up closed.
TEST_F(SettingsTest, EvenParityDoesNotSurviveARestart) {
  platform::fault::KeepLineSettings(true);
  StorePort();
  profile_.Set(keys::kCommunication, keys::kMode, "baud=9600 parity=e data=8 stop=1");
  {
    CCommPort port;
    ASSERT_TRUE(port.IsOpen());
  }
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kParity), "Resource error!");
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kBaud), "9600");
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kDataLength), "8");
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kStopLength), "1");

  // The open itself goes well (no log); the stored parity is refused.
  profile_.Set(keys::kCommunication, keys::kMode, nullptr);
  {
    CCommPort port;
    EXPECT_FALSE(port.IsOpen()) << "SetParity refuses the stored text";
  }
  EXPECT_FALSE(LogExists());
  // A closed port writes back just its two flags, so the refused text is still in the profile for
  // the next start.
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kParity), "Resource error!");
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

// The stored device does not exist, so construction fails with one box and a log entry. After
// m_bVerbose is cleared, a failed Open and a refused data length add no box, and the count stays
// at 1.
TEST_F(SettingsTest, VerboseShowsBoxesOnlyDuringConstruction) {
  profile_.Set(keys::kCommunication, keys::kCommPort, "/dev/horalink-no-such-device");
  profile_.Set(keys::kDebug, keys::kVerbose, 1);
  {
    CCommPort port;
    EXPECT_TRUE(port.m_bVerbose);
    EXPECT_THAT(boxes_.Texts(), ElementsAre(ReportText("CreateFile", ERROR_FILE_NOT_FOUND)));
    EXPECT_THAT(LogText(), StartsWith("CreateFile\n"));

    port.m_bVerbose = false;  // as the main dialog does when it initialises
    EXPECT_FALSE(port.Open("/dev/horalink-no-such-device"));
    // The port has to be open here, or SetDataLength would fail for being closed and never reach
    // the line.
    ASSERT_TRUE(port.Open(Device().c_str()));
    EXPECT_FALSE(port.SetDataLength("9"));
    EXPECT_EQ(boxes_.Texts().size(), 1u);
  }
  // The destructor saves the member as it stands at the end, so the 1 stored at the start has
  // become 0.
  EXPECT_EQ(profile_.Get(keys::kDebug, keys::kVerbose), "0");
}

TEST_F(SettingsTest, DestructionOfAClosedPortWritesOnlyTheTwoFlags) {
  { std::ofstream(profile_.Path()) << "; the user's notes\n[Update]\nFrequency=60\n"; }
  {
    CCommPort port;
    // No port name is stored, so there is nothing to open although auto-open is on by default.
    ASSERT_FALSE(port.IsOpen());
    port.m_bVerbose = true;
    port.m_bAutoOpen = false;
  }
  EXPECT_THAT(profile_.Entries(),
              UnorderedElementsAre("Update/Frequency=60", "Debug/Verbose=1", "Intelligence/AutoOpen=0"));
  EXPECT_THAT(fixtures::ReadText(profile_.Path()), StartsWith("; the user's notes\n"));
}

TEST_F(SettingsTest, DestructionOfAnOpenPortWritesItsNameAndLine) {
  StorePort();
  profile_.Set(keys::kUpdate, keys::kFrequency, "60");
  {
    CCommPort port;
    ASSERT_TRUE(port.IsOpen());
  }
  // The whole profile is compared, so an extra entry would fail too. AutoOpen=1 appears though the
  // test never stored it, and Parity is written with an empty value, the text SetParity accepts at
  // the next start.
  EXPECT_THAT(profile_.Entries(),
              UnorderedElementsAre(Entry(keys::kCommPort) + "=" + Device(), "Debug/Verbose=0",
                                   "Update/Frequency=60", "Intelligence/AutoOpen=1",
                                   Entry(keys::kBaud) + "=9600", Entry(keys::kDataLength) + "=8",
                                   Entry(keys::kParity) + "=", Entry(keys::kStopLength) + "=1"));
}

TEST_F(SettingsTest, AProfileThatCannotBeWrittenLeavesThePortWorking) {
  const std::string unwritable = dir_.File("missing-folder/Horalink.INI");
  // The folder does not exist, so the port finds no settings to read and its destructor cannot
  // create the file.
  profile_.App().SetProfileName(unwritable.c_str());
  {
    CCommPort port;
    ASSERT_TRUE(port.Open(Device().c_str()));
    EXPECT_TRUE(port.Write("ok", 2));
  }
  EXPECT_FALSE(std::filesystem::exists(unwritable));
  // Write returning true is not the whole proof: the clock must really have got the two bytes.
  EXPECT_TRUE(clock_->WaitForReceived(2, std::chrono::seconds(5)));
}

TEST_F(SettingsTest, OneAndAHalfStopBitsAreNotStored) {
  platform::fault::KeepLineSettings(true);
  StorePort();
  profile_.Set(keys::kCommunication, keys::kMode, "baud=9600 parity=n data=5 stop=1.5");
  {
    CCommPort port;
    ASSERT_TRUE(port.IsOpen());
  }
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kDataLength), "5");
  // GetStopLength has no text for one and a half stop bits, so no entry is written; the data
  // length is saved all the same.
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kStopLength), std::nullopt);
}

TEST_F(SettingsTest, AFailingLineReadWhileSavingStopsTheRest) {
  StorePort();
  // The optional lets the test choose when the destructor, and with it the saving, runs.
  std::optional<CCommPort> port;
  port.emplace();
  ASSERT_TRUE(port->IsOpen());
  // Injected after construction, since opening the port and loading its settings may read the line
  // as well and would use up the fault.
  Inject(Call::GetCommState, ERROR_GEN_FAILURE);  // GetBaud's read
  port.reset();
  // The name is saved before the first read of the line, so it survives; Baud and what comes after
  // it are missing.
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kCommPort), Device());
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kBaud), std::nullopt);
  EXPECT_EQ(profile_.Get(keys::kCommunication, keys::kStopLength), std::nullopt);
}

TEST_F(SettingsTest, WithoutAProfileNameNothingIsReadOrWritten) {
  StorePort();
  profile_.Set(keys::kIntelligence, keys::kAutoOpen, 0);
  const std::string before = fixtures::ReadText(profile_.Path());
  profile_.App().SetProfileName(nullptr);
  {
    CCommPort port;
    // The file says 0 for both flags, so true here can only be the default: the file was not read.
    EXPECT_TRUE(port.m_bVerbose);
    EXPECT_TRUE(port.m_bAutoOpen);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.LoadSettings());
  }
  EXPECT_EQ(fixtures::ReadText(profile_.Path()), before);
}

// A port for a program that only borrows the profile: the stored port is not
// opened, nothing is written back, and Open still takes Mode from the profile.
TEST_F(SettingsTest, APortWithoutStoredSettingsOnlyReadsTheProfile) {
  StorePort(1);
  profile_.Set(keys::kCommunication, keys::kMode, "baud=4800 parity=n data=8 stop=1");
  const std::string before = fixtures::ReadText(profile_.Path());
  {
    // The tag argument picks the constructor that leaves the stored port closed and saves nothing
    // on destruction.
    CCommPort port{CCommPort::WithoutStoredSettings{}};
    EXPECT_FALSE(port.IsOpen());
    ASSERT_TRUE(port.Open(Device().c_str()));
    DCB dcb;
    ASSERT_TRUE(port.GetState(dcb));
    EXPECT_EQ(dcb.BaudRate, 4800u);
  }
  // Compared after the block, when the destructor has had its chance to write.
  EXPECT_EQ(fixtures::ReadText(profile_.Path()), before);
  EXPECT_THAT(boxes_.Texts(), IsEmpty());
}

// Without an application object the port takes the defaults of its settings.
TEST(CommPortWithoutApp, UsesTheDefaults) {
  ASSERT_EQ(AfxGetApp(), nullptr);
  TempDir dir;
  // Whatever the port writes under a relative name lands in the temporary folder. Declared after
  // `dir`, it is destroyed before it, so the working directory is left before the folder goes.
  fixtures::ScopedCwd cwd(dir.Path());
  auto clock = fixtures::StartClock();
  ASSERT_NE(clock, nullptr);
  CCommPort port;
  EXPECT_TRUE(port.m_bVerbose);
  EXPECT_TRUE(port.m_bAutoOpen);
  EXPECT_FALSE(port.LoadSettings());
  ASSERT_TRUE(port.Open(clock->DevicePath().c_str()));
  DCB dcb;
  ASSERT_TRUE(port.GetState(dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  // Saving counts as successful even with no profile to save to, unlike LoadSettings, which is
  // false because it finds no stored port.
  EXPECT_TRUE(port.SaveSettings());
}

}  // namespace
