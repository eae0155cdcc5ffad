// The application: its start and end, the names it takes from its executable,
// help, and one whole synchronisation from the Start button through the
// simulated clock.
#include "app/app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "await_run.h"
#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "program_fixture.h"
#include "scoped.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/profile.h"
#include "win32/ui/dialog.h"
#include "win32/ui/help.h"
#include "win32/ui/icon.h"
#include "win32/ui/shell_seam.h"

namespace {

using platform::ui::CurrentHelp;

// The topics the help test expects; the anchors in WriteHelpFile bear the same numbers, so the two
// must change together.
constexpr ULONG_PTR kMainHelp = 131174;
constexpr ULONG_PTR kAboutHelp = 131172;

class AppTest : public ProgramTest {
 protected:
  // The help tests point m_pMainWnd at a dialog on their own stack, which is gone by now; the
  // application must not keep that pointer.
  void TearDown() override { m_app.m_pMainWnd = nullptr; }

  void WriteHelpFile() const {
    std::ofstream(m_dir.File("horalink.HLP"))
        << "<html><head><title>Test help</title></head><body><p>top</p>"
           "<a name=\"131174\"></a><p>main</p><a name=\"131172\"></a><p>about</p></body></html>";
  }
};

TEST_F(AppTest, InitInstanceRunsTheDialogOnceAndEndsWithThePortsSettingsWrittenAndTheIconGone) {
  // What the profile held when the icon left the notification area: the port
  // writes its settings first, while the icon still shows.
  std::optional<std::optional<std::string>> verboseWhenIconWent;
  WhenWindowShown user("Veltrane GPS Clock", [&](QWidget* window) {
    HWND dialog = platform::ui::HandleFromWidget(window);
    EXPECT_EQ(AfxGetMainWnd()->GetSafeHwnd(), dialog);
    QSystemTrayIcon* icon = platform::ui::NotifyIconObject(dialog, IDR_TRAY);
    ASSERT_NE(icon, nullptr);
    // Once InitInstance has returned, the settings are written and the icon is gone, and their
    // order can no longer be told. So the profile is read at the moment the icon is destroyed. The
    // outer optional tells whether that happened, the inner one holds what was stored.
    QObject::connect(icon, &QObject::destroyed,
                     [&] { verboseWhenIconWent = Stored("Debug", "Verbose"); });
    SendDlgItemMessageA(dialog, IDC_EXIT, BM_CLICK, 0, 0);
  });
  // The user's steps are registered before this call because it runs the dialog and comes back
  // only after the Exit click. FALSE is the normal result for a dialog-based application: no
  // message loop is to follow.
  EXPECT_FALSE(m_app.InitInstance());
  EXPECT_EQ(user.Count(), 1);
  ASSERT_TRUE(verboseWhenIconWent.has_value()) << "the icon was removed";
  EXPECT_EQ(*verboseWhenIconWent, "0") << "the port's settings were written before the icon went";
  EXPECT_EQ(m_app.m_pMainWnd, nullptr) << "cleared when the window went";
  EXPECT_EQ(Stored("Communication", "CommPort"), "COM1");
  EXPECT_EQ(Stored("Update", "Frequency"), "60");
  EXPECT_EQ(Stored("Debug", "Verbose"), "0");
  // Guards the back() below, which needs at least one call.
  ASSERT_FALSE(m_shell.Calls().empty());
  EXPECT_EQ(m_shell.Calls().back().operation, NIM_DELETE);
  EXPECT_EQ(ShownWindow("Veltrane GPS Clock"), nullptr);
}

// The boxes bear the program's display name, not the executable's.
TEST_F(AppTest, NamesFollowTheExecutableAndTheBoxesBearTheDisplayName) {
  m_app.SetNamesFromPath("/opt/tools/Probe");
  EXPECT_STREQ(m_app.m_pszAppName, "Probe");
  EXPECT_STREQ(m_app.m_pszProfileName, "Probe.INI");
  // The help file keeps the executable's folder, while the profile is a bare file name.
  EXPECT_STREQ(m_app.m_pszHelpFilePath, "/opt/tools/Probe.HLP");

  std::vector<std::string> captions;
  MessageBoxHandler previous = SetMessageBoxHandler([&](const char*, const char* caption, UINT) {
    // Records the caption and answers OK straight away, so no box waits for a user.
    captions.push_back(caption);
    return IDOK;
  });
  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [](CTimeSyncDlg& d) {
    // A frequency of 0 makes Start put up a message box, whose caption is what this test is after.
    d.SetDlgItemText(IDC_FREQUENCY, "0");
    d.SendMessage(WM_COMMAND, IDC_START);
  });
  // The handler refers to the local captions, so it must be taken out before they go.
  SetMessageBoxHandler(previous);
  // Comparing the whole vector also shows that exactly one box came up.
  EXPECT_EQ(captions, std::vector<std::string>{"Horalink"});
}

TEST_F(AppTest, HelpShowsTheTopicOfTheDialogAroundTheFocusAndQuitsWithTheWindow) {
  WriteHelpFile();
  CTimeSyncDlg dlg;
  // InitInstance, which would run its own dialog, is not called here, so the test names the main
  // window itself.
  m_app.m_pMainWnd = &dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SendDlgItemMessage(ID_HELP, BM_CLICK);
    EXPECT_TRUE(CurrentHelp().shown);
    EXPECT_EQ(CurrentHelp().file, m_dir.File("horalink.HLP"));
    EXPECT_EQ(CurrentHelp().topic, kMainHelp);

    // F1 in the About box asks for the About box's topic; with Ctrl it asks nothing.
    WhenWindowShown about("About Horalink", [](QWidget* box) {
      QWidget* ok = platform::ui::WidgetFromHandle(GetDlgItem(platform::ui::HandleFromWidget(box), IDOK));
      ok->setFocus();
      // The topic is still the main dialog's from the button above, so a Ctrl+F1 that wrongly
      // asked for help would change it to the About box's.
      QKeyEvent withCtrl(QEvent::KeyPress, Qt::Key_F1, Qt::ControlModifier);
      QApplication::sendEvent(ok, &withCtrl);
      EXPECT_EQ(CurrentHelp().topic, kMainHelp);
      PressKey(ok, Qt::Key_F1);
      EXPECT_EQ(CurrentHelp().topic, kAboutHelp);
      // Closes the box, so that the command that opened it can return.
      PressKey(ok, Qt::Key_Escape);
    });
    // The handler above has to be in place first, as it does its work while the box is up; the
    // count then shows that it ran.
    d.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
    EXPECT_EQ(about.Count(), 1);
  });
  EXPECT_FALSE(CurrentHelp().shown) << "the main window's end tells help to quit";
  EXPECT_TRUE(m_boxes.Texts().empty());
}

TEST_F(AppTest, AMissingHelpFileShowsTheBoxAndTheDialogGoesOn) {
  CTimeSyncDlg dlg;
  m_app.m_pMainWnd = &dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    // WriteHelpFile is not called in this test, so F1 finds no file to show.
    PressKey(platform::ui::WidgetFromHandle(d.m_hWnd), Qt::Key_F1);
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Failed to launch help."});
    EXPECT_FALSE(CurrentHelp().shown);
    EXPECT_TRUE(d.IsWindowVisible());
  });
}

TEST_F(AppTest, StartSynchronisesThroughTheClockSetsTheTimeAndTurnsTheIconGreen) {
  auto clock = fixtures::StartClock();
  ASSERT_NE(clock, nullptr);
  // COM2 is mapped to the clock's pseudo-terminal and then chosen as the port; both must be stored
  // before the dialog runs.
  Store("Ports", "COM2", clock->DevicePath().c_str());
  Store("Communication", "CommPort", "COM2");
  std::vector<timespec> set;
  // Records the time instead of setting it, so the computer's own clock is left alone, and returns
  // 0 for success.
  const platform::ClockSetter previous = platform::SetClockSetter([&](const timespec& when) {
    set.push_back(when);
    return 0;
  });

  CTimeSyncDlg dlg;
  RunDialog<CTimeSyncDlg>(dlg, [&](CTimeSyncDlg& d) {
    d.SendDlgItemMessage(IDC_START, BM_CLICK);
    // A failed ASSERT leaves only this lambda, so the clock setter is still restored below.
    ASSERT_TRUE(AwaitRun(d));
    ASSERT_EQ(set.size(), 1u);
    std::tm tm{};
    // The expected text comes from the recorded time, not from the current one, so a second
    // passing in between can't fail the test. A tv_sec of 3661 gives "Last UTC Time Set 01:01:01".
    gmtime_r(&set[0].tv_sec, &tm);
    char expected[64];
    std::strftime(expected, sizeof expected, "Last UTC Time Set %H:%M:%S", &tm);
    EXPECT_EQ(ControlText(d, IDC_STATUS), expected);
    EXPECT_EQ(m_shell.Calls().back().data.hIcon,
              LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(IDI_SYNCED)));
    // Each character was sent once: a retry would show here as a repeated one.
    EXPECT_EQ(clock->Received(), "b0TU");
  });
  // The replacement refers to the local vector and must not outlive it.
  platform::SetClockSetter(previous);
}

// The name is a path below the test's folder and may contain folders; the profile is the file the
// program has to read when run under that name.
struct CopyCase {
  const char* label;
  const char* name;
  const char* profile;
};

class CopiedProgramTest : public AppTest, public ::testing::WithParamInterface<CopyCase> {};

// The real program, copied under another name: its profile follows the whole
// name, and its command line is never read (Qt would fail on "-platform nowhere").
TEST_P(CopiedProgramTest, UsesTheProfileOfItsNameAndIgnoresItsCommandLine) {
  const char* binDir = std::getenv("HORALINK_BIN_DIR");
  // The variable must be set by whoever runs the tests; a null pointer could not be made into the
  // string below.
  ASSERT_NE(binDir, nullptr);
  const std::string copy = m_dir.File(GetParam().name);
  // Needed for the deep case, whose folders don't exist yet; for a plain name there is nothing to
  // create.
  std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
  std::filesystem::copy_file(std::string(binDir) + "/horalink", copy);
  // Only this profile names a port; the program opens it as it starts, and
  // since it does not exist the report lands in the current folder.
  WritePrivateProfileStringA("Communication", "CommPort", m_dir.File("no-port").c_str(),
                             GetParam().profile);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(copy.c_str(), copy.c_str(), "-platform", "nowhere", "--help", nullptr);
    // Reached only if the exec failed. _exit skips the exit handlers and buffered output the child
    // inherited from the test process, and the parent sees the child end early.
    _exit(127);
  }
  const std::string log = m_dir.File("commport_err.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  bool exited = false;
  // True only when the text begins with "CreateFile": rfind with position 0 looks nowhere else.
  // The report also shows which profile was read, since the missing port is named in the expected
  // one alone.
  auto reported = [&] { return fixtures::ReadText(log).rfind("CreateFile\n", 0) == 0; };
  while (!reported() && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG the result is 0 while the child still runs and its id once it has ended. It is
    // then already reaped, and exited keeps the code below from signalling an id that may belong
    // to another process.
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!exited) {
    // The program is expected to be still running at this point, so it is ended by force and then
    // reaped.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_FALSE(exited) << "the program ended by itself, status " << status;
  EXPECT_TRUE(reported()) << fixtures::ReadText(log);
}

// Deeper than the platform's MAX_PATH of 260: a path cut there would end inside
// a folder's name and name the profile after it.
constexpr const char* kDeepCopy =
    "a-folder-name-of-forty-characters-long-1/"
    "a-folder-name-of-forty-characters-long-2/"
    "a-folder-name-of-forty-characters-long-3/"
    "a-folder-name-of-forty-characters-long-4/"
    "a-folder-name-of-forty-characters-long-5/"
    "a-folder-name-of-forty-characters-long-6/"
    "a-folder-name-of-forty-characters-long-7/"
    "Probe";
// Seven folders of 41 characters with their slashes and the 5 of "Probe" make 292, over the limit
// even before the test's own folder is put in front.
static_assert(std::char_traits<char>::length(kDeepCopy) > 260);

// "a.b" must give "a.b.INI": the part after the dot belongs to the name and is not dropped as an
// extension. The deep path must give the same profile as the plain "Probe".
INSTANTIATE_TEST_SUITE_P(Names, CopiedProgramTest,
                         ::testing::Values(CopyCase{"Probe", "Probe", "Probe.INI"},
                                           CopyCase{"Dotted", "a.b", "a.b.INI"},
                                           CopyCase{"DeeperThanMaxPath", kDeepCopy, "Probe.INI"}),
                         fixtures::ByLabel());

}  // namespace
