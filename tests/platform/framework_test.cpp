// The framework stand-ins: CString, CStringArray, COleDateTime, CWinApp and
// AfxMessageBox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/cstring.h"
#include "framework/oledatetime.h"
#include "framework/winapp.h"
#include "res/resources.h"
#include "win32/clock_seam.h"
#include "temp_dir.h"
#include "scoped.h"

namespace {

namespace fs = std::filesystem;

// ---- CString and CStringArray ----

TEST(CString, FormatMeasuresThenFills) {
  CString s;
  s.Format("%d:%02d %s", 7, 5, "up");
  EXPECT_EQ(s, "7:05 up");

  // 5000 characters and the two brackets make 5002. The length and the text are both checked, so
  // neither a cut nor a miscounted terminator would pass.
  const std::string wide(5000, 'w');
  s.Format("<%s>", wide.c_str());
  EXPECT_EQ(s.GetLength(), 5002);
  EXPECT_EQ(s.str(), "<" + wide + ">");

  s = "self";
  // Both arguments point into the buffer that this call replaces, so the new text must be complete
  // before the old one is released or overwritten.
  s.Format("%s and %s", s.GetString(), s.GetString());  // its own text as an argument
  EXPECT_EQ(s, "self and self");

  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, LoadStringFromTheStringTable) {
  struct Case {
    UINT id;
    BOOL found;
    const char* text;
  };
  const Case cases[] = {
      {151, TRUE, "Last UTC Time Set %H:%M:%S"},
      {134, TRUE, "You must enter a frequency greater than or equal to 1 second."},
      {61703, TRUE, "Failed to launch help."},
      {40010, FALSE, ""},
      {40017, FALSE, ""},
      {57344, FALSE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The string starts filled, so the FALSE rows prove that a failed load clears it: id 40010
    // gives FALSE and empty text, not "previous text".
    CString s("previous text");
    EXPECT_EQ(s.LoadString(c.id), c.found);
    EXPECT_EQ(s, c.text);
  }
}

TEST(CString, NullGivesTheEmptyText) {
  CString fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull.IsEmpty());
  CString s("text");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s.GetString(), "");
  EXPECT_EQ(CString(nullptr, 3), "");
  EXPECT_EQ(CString("abcdef", 3), "abc");
}

TEST(CString, ComparesAndSlices) {
  const CString com1("COM1");
  EXPECT_EQ(com1.Compare("COM1"), 0);
  EXPECT_LT(com1.Compare("COM2"), 0);
  EXPECT_GT(com1.Compare("COM"), 0);
  EXPECT_GT(com1.Compare(nullptr), 0);
  EXPECT_NE(com1.Compare("com1"), 0);
  EXPECT_EQ(com1.CompareNoCase("com1"), 0);
  EXPECT_LT(com1.CompareNoCase("com2"), 0);
  EXPECT_GT(CString("b").CompareNoCase("A"), 0);
  EXPECT_TRUE(com1 == "COM1" && "COM1" == com1 && com1 == CString("COM1"));
  EXPECT_TRUE(com1 != "COM2" && "com1" != com1);
  EXPECT_TRUE(CString("a") < CString("b"));

  const CString text("baud=9600 parity=n");
  EXPECT_EQ(text.Find('='), 4);
  // Find gives an index from the start of the text, not from where the search began: the second =
  // is at 16, though the search starts at 5.
  EXPECT_EQ(text.Find('=', 5), 16);
  EXPECT_EQ(text.Find('x'), -1);
  EXPECT_EQ(text.Find("parity"), 10);
  EXPECT_EQ(text.Find("baud", 1), -1);
  EXPECT_EQ(text.Left(4), "baud");
  // Counts and positions past the end are cut to it: the text has 18 characters, so Left(99) is
  // all of it and Mid(99) is empty.
  EXPECT_EQ(text.Left(99), text);
  EXPECT_EQ(text.Mid(5, 4), "9600");
  EXPECT_EQ(text.Mid(17), "n");
  EXPECT_EQ(text.Mid(99), "");

  CString joined = CString("COM") + "1";
  joined += ':';
  joined += CString("x");
  EXPECT_EQ(joined, "COM1:x");
  joined.MakeLower();
  EXPECT_EQ(joined, "com1:x");
  joined.MakeUpper();
  EXPECT_EQ(joined, "COM1:X");
}

TEST(CStringArray, AddGivesTheIndex) {
  CStringArray names;
  EXPECT_EQ(names.Add("None"), 0);
  EXPECT_EQ(names.Add("Odd"), 1);
  EXPECT_EQ(names.GetSize(), 2);
  EXPECT_EQ(names[1], "Odd");
  names.RemoveAll();
  EXPECT_TRUE(names.IsEmpty());
}

// ---- COleDateTime ----

TEST(COleDateTime, SetDateTimeChecksEveryField) {
  struct Case {
    int y, mo, d, h, mi, s;
    bool valid;
  };
  // The years run from 100 to 9999, and both ends are tried with their neighbours 99 and 10000. Of
  // the century years, 2000 is a leap year, being divisible by 400, and 1900 is not. Hour 24 and
  // second 60 are refused, not carried into the next day or minute.
  const Case cases[] = {
      {1899, 12, 30, 12, 34, 57, true},  {100, 1, 1, 0, 0, 0, true},      {9999, 12, 31, 23, 59, 59, true},
      {2024, 2, 29, 0, 0, 0, true},      {2000, 2, 29, 0, 0, 0, true},    {2023, 2, 29, 0, 0, 0, false},
      {1900, 2, 29, 0, 0, 0, false},     {99, 12, 31, 0, 0, 0, false},    {10000, 1, 1, 0, 0, 0, false},
      {2024, 0, 1, 0, 0, 0, false},      {2024, 13, 1, 0, 0, 0, false},   {2024, 4, 31, 0, 0, 0, false},
      {2024, 4, 0, 0, 0, 0, false},      {2024, 4, 30, 24, 0, 0, false},  {2024, 4, 30, 0, 60, 0, false},
      {2024, 4, 30, 0, 0, 60, false},    {2024, 4, 30, -1, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
    COleDateTime t;
    EXPECT_EQ(t.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.valid ? 0 : 1);
    EXPECT_EQ(t.GetStatus(), c.valid ? COleDateTime::valid : COleDateTime::invalid);
    if (c.valid) {
      EXPECT_EQ(t.GetYear(), c.y);
      EXPECT_EQ(t.GetDay(), c.d);
      EXPECT_EQ(t.GetSecond(), c.s);
    } else {
      EXPECT_EQ(t.Format("%H:%M:%S"), "");
    }
  }
}

TEST(COleDateTime, FormatsWithStrftimePatterns) {
  const COleDateTime base(1899, 12, 30, 12, 34, 57);
  EXPECT_EQ(base.Format(151u), "Last UTC Time Set 12:34:57");
  // Weekday and day of year come from the calendar, whatever the zone.
  EXPECT_EQ(base.Format("%A %j %Y-%m-%d"), "Saturday 364 1899-12-30");
  // 29 February is day 31 + 29 = 60, padded to 060, and hour 23 is 11 PM on the twelve-hour clock.
  EXPECT_EQ(COleDateTime(2024, 2, 29, 23, 5, 9).Format("%a %j %d/%m/%y %I %p"), "Thu 060 29/02/24 11 PM");
  EXPECT_EQ(base.Format(40010u), "");  // a pattern that is not in the table
  EXPECT_EQ(base.Format(""), "");
}

TEST(COleDateTime, GetCurrentTimeIsTheClockInTheLocalZone) {
  struct Case {
    const char* tz;
    const char* expected;
  };
  // A POSIX zone states what to add to local time to reach UTC, so a minus sign lies east.
  // XST-5:30 turns 22:13:20 into 03:43:20 on the next day, and YST10 goes back ten hours to
  // 12:13:20.
  const Case cases[] = {
      {"UTC", "2023-11-14 22:13:20"},
      {"XST-5:30", "2023-11-15 03:43:20"},  // five and a half hours east
      {"YST10", "2023-11-14 12:13:20"},
  };
  // The nanoseconds are one short of a full second: the expected :20 shows that the fraction is
  // dropped, since rounding would give :21.
  const ScopedNow clock(timespec{1'700'000'000, 999'999'999});  // 2023-11-14 22:13:20 UTC
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    const ScopedEnv tz("TZ", c.tz);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    EXPECT_EQ(now.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(now.Format("%Y-%m-%d %H:%M:%S"), c.expected);
  }
}

// ---- CWinApp ----

TEST(CWinApp, NamesFollowTheExecutablesFileTitle) {
  struct Case {
    const char* path;
    const char* title;
    const char* help;
  };
  // Only the last extension goes, so a.b.exe has the title a.b, and the help path keeps the folder
  // while .HLP takes the extension's place. Slash, backslash and the colon of a drive all end the
  // folder part: C:Probe.exe gives Probe.
  const Case cases[] = {
      {"/usr/bin/horalink", "horalink", "/usr/bin/horalink.HLP"},
      {"/opt/a.b.exe", "a.b", "/opt/a.b.HLP"},
      {"/opt/v1.2/horalink", "horalink", "/opt/v1.2/horalink.HLP"},  // a dot in a folder is no extension
      {"/home/u/.local/bin/Probe", "Probe", "/home/u/.local/bin/Probe.HLP"},
      {"C:\\Program Files\\Horalink.exe", "Horalink", "C:\\Program Files\\Horalink.HLP"},
      {"C:Probe.exe", "Probe", "C:Probe.HLP"},
      {"horalink", "horalink", "horalink.HLP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CWinApp app;
    app.SetNamesFromPath(c.path);
    EXPECT_STREQ(app.m_pszAppName, c.title);
    EXPECT_STREQ(app.m_pszExeName, c.title);
    EXPECT_EQ(std::string(app.m_pszProfileName), std::string(c.title) + ".INI");
    EXPECT_STREQ(app.m_pszHelpFilePath, c.help);
    EXPECT_EQ(app.m_pszRegistryKey, nullptr);
  }
}

TEST(CWinApp, ANameGivenToTheConstructorStays) {
  CWinApp app("Given");
  app.SetNamesFromPath("/opt/Probe.exe");
  // Only the application name is kept; the profile name still comes from the path.
  EXPECT_STREQ(app.m_pszAppName, "Given");
  EXPECT_STREQ(app.m_pszProfileName, "Probe.INI");
}

TEST(CWinApp, ConstructionRegistersTheApplication) {
  EXPECT_EQ(AfxGetApp(), nullptr);
  {
    CWinApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(app.m_pszAppName, nullptr);  // not formed before start-up
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(CWinApp, AfxWinInitNamesTheApplicationAfterThisProgram) {
  // On Linux this link leads to the running executable. The expectations below append to its name
  // without cutting anything, so they hold while the test program's name has no extension.
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  CWinApp app;
  ASSERT_TRUE(AfxWinInit(&app));
  EXPECT_EQ(std::string(app.m_pszAppName), self);
  EXPECT_EQ(std::string(app.m_pszProfileName), self + ".INI");
  EXPECT_EQ(std::string(app.m_pszHelpFilePath), fs::read_symlink("/proc/self/exe").string() + ".HLP");
  EXPECT_FALSE(AfxWinInit(nullptr));
}

// Binary mode gives the bytes as they are on disk, line ends included; a file that cannot be
// opened reads as empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CWinApp, ProfileFunctionsUseTheApplicationsProfile) {
  TempDir dir;
  const std::string profile = dir.File("Probe.INI");
  CWinApp app;
  // A full path keeps the file in the test's own folder; a plain name would go to the user's
  // configuration directory.
  app.SetProfileName(profile.c_str());

  EXPECT_TRUE(app.WriteProfileInt("Debug", "Verbose", -7));
  EXPECT_TRUE(app.WriteProfileString("Communication", "CommPort", "COM2"));
  EXPECT_EQ(ReadText(profile), "[Debug]\nVerbose=-7\n\n[Communication]\nCommPort=COM2\n");
  // The number is stored as signed text and read back as unsigned, so -7 arrives as 4294967289.
  EXPECT_EQ(app.GetProfileInt("Debug", "Verbose", 0), static_cast<UINT>(-7));
  EXPECT_EQ(app.GetProfileString("communication", "commport"), "COM2");
  EXPECT_EQ(app.GetProfileString("Communication", "Baud"), "");
  EXPECT_EQ(app.GetProfileString("Communication", "Mode", "baud=9600"), "baud=9600");

  const std::string longValue(5000, 'x');
  EXPECT_TRUE(app.WriteProfileString("Update", "Frequency", longValue.c_str()));
  // The read ends at 4095 characters, what a buffer of 4096 holds beside the terminator.
  EXPECT_EQ(app.GetProfileString("Update", "Frequency").str(), longValue.substr(0, 4095));

  // With no profile name, reads fall back to their default, a null default reads as empty text,
  // and writes fail.
  app.SetProfileName(nullptr);
  EXPECT_EQ(app.GetProfileString("Communication", "CommPort", "COM1"), "COM1");
  EXPECT_EQ(app.GetProfileInt("Debug", "Verbose", 3), 3u);
  EXPECT_FALSE(app.WriteProfileInt("Debug", "Verbose", 1));
  EXPECT_EQ(app.GetProfileString("Communication", "CommPort", nullptr), "");
}

// ---- AfxMessageBox ----

struct Shown {
  std::string text;
  std::string caption;
  UINT type;
};

// Takes the place of the message box while it lives: it records each box and gives the same answer
// to all of them. Each object remembers the handler it displaced, so nested ones must be destroyed
// in the reverse order of their making, as scopes do. Copying is barred because the handler holds
// this object's address and a copy would restore the old handler a second time.
class RecordingBoxes {
 public:
  explicit RecordingBoxes(int answer = IDOK)
      : m_previous(SetMessageBoxHandler([this, answer](const char* text, const char* caption, UINT type) {
          shown.push_back({text, caption, type});
          return answer;
        })) {}
  ~RecordingBoxes() { SetMessageBoxHandler(m_previous); }
  RecordingBoxes(const RecordingBoxes&) = delete;
  RecordingBoxes& operator=(const RecordingBoxes&) = delete;

  // Declared before m_previous, whose initializer installs the handler, so the list exists before
  // a box can reach it.
  std::vector<Shown> shown;

 private:
  MessageBoxHandler m_previous;
};

TEST(AfxMessageBox, AnOkBoxWithoutIconGetsTheExclamationMark) {
  struct Case {
    UINT type;
    UINT shownType;
  };
  const Case cases[] = {
      {MB_OK, MB_OK | MB_ICONEXCLAMATION},
      {MB_OK | MB_ICONERROR, MB_OK | MB_ICONERROR},
      {MB_OK | MB_ICONINFORMATION, MB_OK | MB_ICONINFORMATION},
      {MB_YESNO, MB_YESNO},
      {MB_OKCANCEL | MB_ICONQUESTION, MB_OKCANCEL | MB_ICONQUESTION},
  };
  RecordingBoxes boxes(IDCANCEL);
  for (const auto& c : cases) EXPECT_EQ(AfxMessageBox("text", c.type), IDCANCEL);
  ASSERT_EQ(boxes.shown.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(boxes.shown[i].type, cases[i].shownType) << i;
}

// The name the application was given; one named after its executable is
// shown by its display name, its version block's product name.
TEST(AfxMessageBox, TheCaptionIsTheApplicationsDisplayName) {
  RecordingBoxes boxes;
  AfxMessageBox("no application");
  {
    CWinApp app;
    app.SetNamesFromPath("/opt/Probe.exe");
    AfxMessageBox(134u);
  }
  {
    CWinApp app("Given");
    app.SetNamesFromPath("/opt/Probe.exe");
    AfxMessageBox("given");
  }
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[0].caption, "Horalink");
  EXPECT_EQ(boxes.shown[0].text, "no application");
  EXPECT_EQ(boxes.shown[1].caption, "Horalink") << "not the executable's name, Probe";
  EXPECT_EQ(boxes.shown[1].text, res::FindString(134));
  EXPECT_EQ(boxes.shown[2].caption, "Given");
}

TEST(AfxMessageBox, HandlersChainAndTheFallbackPrintsToStandardError) {
  {
    RecordingBoxes outer;
    {
      RecordingBoxes inner;
      AfxMessageBox("to the inner one");
      EXPECT_EQ(inner.shown.size(), 1u);
    }
    // The inner object is gone and has put the outer one back. A count of 1 also shows that the
    // inner box was not passed on outwards.
    AfxMessageBox("to the outer one");
    EXPECT_EQ(outer.shown.size(), 1u);
  }
  testing::internal::CaptureStderr();
  const int answer = AfxMessageBox("CreateFile\nAccess is denied.\r\n");
  // The caption leads the line, the line break inside the text stays, and the closing \r\n is
  // replaced by one \n.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Horalink: CreateFile\nAccess is denied.\n");
  EXPECT_EQ(answer, IDOK);
}

}  // namespace
