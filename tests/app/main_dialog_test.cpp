// The main dialog and the About box, driven through the messages and clicks a
// user causes, with the profile in a temporary folder, ports that lead
// nowhere (or to the simulated clock), and message boxes answered by a recorder.
#include "app/main_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/resource.h"
#include "await_run.h"
#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "program_fixture.h"
#include "scoped.h"
#include "tty_enumeration.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/profile.h"
#include "win32/ui/dialog.h"
#include "win32/ui/help.h"
#include "win32/ui/icon.h"
#include "win32/ui/icon_image.h"
#include "win32/ui/menu.h"
#include "win32/ui/shell_seam.h"
#include "win32/ui/timer.h"

namespace {


// The value that the dialog's two timer members hold while their timer is not running. It differs
// from TimerMs, where a timer that is not running reads as 0.
constexpr UINT kNoTimer = 0xFFFFFFFFu;
// Compared as a whole with the recorded box text, so a change to the dialog's wording has to be
// made here too.
constexpr const char* kFrequencyText = "You must enter a frequency greater than or equal to 1 second.";

// The dialog with its state in view.
class TestDlg : public CTimeSyncDlg {
 public:
  using CTimeSyncDlg::m_hIcon;
  using CTimeSyncDlg::m_nClockTimer;
  using CTimeSyncDlg::m_nSyncTimer;

  // Looks the widget up from m_hWnd at each call, so it has a meaning only while the dialog's
  // window exists.
  QWidget* Picture() const { return platform::ui::WidgetFromHandle(m_hWnd); }
  // The wait set for the timer now, in milliseconds. For the sync timer this may be one step of a
  // longer interval, not the whole of it.
  UINT TimerMs(UINT id) const { return platform::ui::TimerInterval(m_hWnd, id); }
  // Each with the run it may start, to its end.
  void Command(UINT id) {
    // The run goes on after SendMessage returns. Without the wait, a test would read the status
    // and the tray icon before the run had set them.
    SendMessage(WM_COMMAND, id, 0);
    AwaitRun(*this);
  }
  // Goes through the button itself, where Command sends the id straight to the dialog. The tray
  // menu's ids, such as ID_CLOCK_START, are therefore sent with Command.
  void Click(int id) {
    SendDlgItemMessage(id, BM_CLICK);
    AwaitRun(*this);
  }
};

// The tests compare handles, not pictures, so they rely on a second load of the same id giving the
// handle that the dialog already holds.
HICON ProgramIcon(UINT id) {
  return LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(static_cast<WORD>(id)));
}

// The program as it starts, with COM1 to COM4 leading to devices that do not
// exist, so that no test touches a real serial port.
class MainDialogTest : public ProgramTest {
 protected:
  // COM1 becomes no-such-tty1 in the temporary folder, and so on up to COM4. Opening one of them
  // fails, which is why the runs in these tests end with "Couldn't open comm port!". The entries
  // are in place before a test makes its dialog.
  void SetUp() override {
    ProgramTest::SetUp();
    for (int n = 1; n <= 4; ++n) {
      const std::string key = "COM" + std::to_string(n);
      Store("Ports", key.c_str(), m_dir.File("no-such-tty" + std::to_string(n)).c_str());
    }
  }

  // The icon the last shell call showed.
  HICON TrayIcon() const {
    // back() on an empty list is undefined, so the check has to come first; null then stands for
    // no call yet.
    return m_shell.Calls().empty() ? nullptr : m_shell.Calls().back().data.hIcon;
  }
  // Tests take this count before an action and compare it afterwards: the difference is the number
  // of tray changes the action made.
  std::size_t ShellCalls() const { return m_shell.Calls().size(); }

  ScopedTtys m_ttys;  // no serial device present, whatever this machine has
};

// Follows one dialog through its life: the members after construction, the controls and timers
// once the window is up, and the profile after the object is gone.
TEST_F(MainDialogTest, StartsStoppedWithTheDefaultsAndClosingStoresOnlyThePortsOwnSettings) {
  // Held by pointer so that reset() below can destroy the dialog before the test ends. The profile
  // and the last shell call are checked after its destructor has run.
  auto dlg = std::make_unique<TestDlg>();
  EXPECT_EQ(dlg->m_nClockTimer, kNoTimer);
  EXPECT_EQ(dlg->m_nSyncTimer, kNoTimer);
  EXPECT_EQ(dlg->m_hIcon, ProgramIcon(IDR_MAINFRAME));
  EXPECT_EQ(dlg->m_strTimeZone, GetTimeZoneName());
  EXPECT_TRUE(m_shell.Calls().empty()) << "nothing shows before the window exists";

  const INT_PTR result = RunDialog<TestDlg>(*dlg, [&](TestDlg& d) {
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "COM1");
    EXPECT_EQ(d.SendDlgItemMessage(IDC_COMMPORT, CB_GETCOUNT), 4);
    EXPECT_EQ(d.SendDlgItemMessage(IDC_COMMPORT, CB_GETCURSEL), 0);
    EXPECT_EQ(ControlText(d, IDC_FREQUENCY), "60");
    EXPECT_EQ(ControlText(d, IDC_GMT), "");
    EXPECT_EQ(ControlText(d, IDC_LOCALTIME), "");
    EXPECT_EQ(ControlText(d, IDC_TIMEZONE), d.m_strTimeZone.str());
    EXPECT_EQ(ControlText(d, IDC_STATUS), "Last Status");
    EXPECT_TRUE(d.GetDlgItem(ID_HELP)->IsWindowVisible()) << "the application handles help";
    EXPECT_EQ(d.Picture()->windowTitle(), "Veltrane GPS Clock");
    EXPECT_FALSE(d.m_commPort.m_bVerbose);

    // The clock ticks from the moment the window opens, while the sync timer waits for Start.
    EXPECT_EQ(d.m_nClockTimer, IDT_CLOCK);
    EXPECT_EQ(d.TimerMs(IDT_CLOCK), 1000u);
    EXPECT_EQ(d.m_nSyncTimer, kNoTimer);
    EXPECT_EQ(d.TimerMs(IDT_SYNC), 0u);
    ASSERT_EQ(ShellCalls(), 1u);
    EXPECT_EQ(m_shell.Calls()[0].operation, NIM_ADD);
    EXPECT_EQ(m_shell.Calls()[0].data.hWnd, d.m_hWnd);
    EXPECT_EQ(m_shell.Calls()[0].data.uCallbackMessage, WM_USER);
    EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_STOPPED));

    // OnInitDialog's TRUE: the dialog manager gives the first tab stop the focus.
    EXPECT_EQ(platform::ui::HandleFromWidget(d.Picture()->focusWidget()), d.GetDlgItem(ID_HELP)->GetSafeHwnd());
    // Icon 128 as both the big and the small icon (each call gives back the one it replaces).
    EXPECT_EQ(d.SetIcon(nullptr, TRUE), d.m_hIcon);
    EXPECT_EQ(d.SetIcon(nullptr, FALSE), d.m_hIcon);
  });
  // The body leaves the dialog open, and it still ends as a cancel. Exit would give IDOK and store
  // the port and the frequency.
  EXPECT_EQ(result, IDCANCEL);
  dlg.reset();

  // nullopt means that the key was never written. An empty string would be a stored value, as the
  // Exit test shows.
  EXPECT_EQ(Stored("Communication", "CommPort"), std::nullopt);
  EXPECT_EQ(Stored("Update", "Frequency"), std::nullopt);
  EXPECT_EQ(Stored("Debug", "Verbose"), "0");
  EXPECT_EQ(Stored("Intelligence", "AutoOpen"), "0");
  ASSERT_FALSE(m_shell.Calls().empty());
  EXPECT_EQ(m_shell.Calls().back().operation, NIM_DELETE);
}

// A port setting with the text and the list position it should lead to. The position counts from
// 0, so COM3 is 2, and CB_ERR means that no item is selected.
struct StoredPortCase {
  const char* label;
  const char* stored;
  const char* shown;
  LRESULT selected;
};

class StoredPortTest : public MainDialogTest, public ::testing::WithParamInterface<StoredPortCase> {};

TEST_P(StoredPortTest, SelectsTheFirstItemThatBeginsWithItElseShowsItAsTyped) {
  // Stored before the dialog is made, so that the setting is there when the dialog reads it.
  Store("Communication", "CommPort", GetParam().stored);
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), GetParam().shown);
    EXPECT_EQ(d.SendDlgItemMessage(IDC_COMMPORT, CB_GETCURSEL), GetParam().selected);
  });
}

// "com3" matches without regard to case and takes the item's own spelling. "COM" begins all four
// items, and the first one wins. Nothing in the list begins with "COM9" or the device path, so the
// text stays as stored with no selection.
INSTANTIATE_TEST_SUITE_P(Ports, StoredPortTest,
                         ::testing::Values(StoredPortCase{"COM3", "COM3", "COM3", 2},
                                           StoredPortCase{"LowerCase", "com3", "COM3", 2},
                                           StoredPortCase{"Prefix", "COM", "COM1", 0},
                                           StoredPortCase{"NoItem", "COM9", "COM9", CB_ERR},
                                           StoredPortCase{"Path", "/dev/ttyUSB0", "/dev/ttyUSB0", CB_ERR}),
                         fixtures::ByLabel());

// A typed text and the wait of the first timer step that Start sets. For an interval too long for
// one timer this is the cap, not the full interval.
struct FrequencyCase {
  const char* label;
  const char* text;
  UINT intervalMs;  // 0: refused with the box
};

class FrequencyTest : public MainDialogTest, public ::testing::WithParamInterface<FrequencyCase> {};

// Start reads the typed text as the C library's atoi would: leading blanks, a
// sign, the digits up to the first other character.
TEST_P(FrequencyTest, StartTakesTheLeadingNumberOrRefusesWithTheBox) {
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    d.SetDlgItemText(IDC_FREQUENCY, GetParam().text);
    // Counted after the window has opened, so the icon added at the start is not taken for one of
    // Start's own changes.
    const std::size_t before = ShellCalls();
    d.Click(IDC_START);
    if (GetParam().intervalMs == 0) {
      EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{kFrequencyText});
      EXPECT_EQ(m_boxes.Types(), std::vector<UINT>{MB_OK | MB_ICONWARNING}) << "OK, with the warning icon";
      EXPECT_EQ(d.m_nSyncTimer, kNoTimer);
      EXPECT_EQ(d.TimerMs(IDT_SYNC), 0u);
      EXPECT_EQ(ShellCalls(), before) << "nothing else changes";
      EXPECT_EQ(ControlText(d, IDC_STATUS), "Last Status");
    } else {
      EXPECT_TRUE(m_boxes.Texts().empty());
      EXPECT_EQ(d.m_nSyncTimer, IDT_SYNC);
      EXPECT_EQ(d.TimerMs(IDT_SYNC), GetParam().intervalMs);
      // Stop's icon, then the run's: the port leads nowhere, so it failed.
      EXPECT_EQ(ShellCalls(), before + 2);
      EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_STOPPED));
      EXPECT_EQ(ControlText(d, IDC_STATUS), "Couldn't open comm port!\n");
    }
  });
}

// The number is in seconds and the timer in milliseconds: "15abc" reads as 15 and gives 15000.
// 2147483 gives 2147483000, still under the longest timer of 2147483647, while 4294968 gives
// 4294968000 and starts with a step of the longest length. A text without leading digits reads as
// 0 and is refused like a negative number.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrequencyTest,
    ::testing::Values(FrequencyCase{"TrailingLetters", "15abc", 15000},
                      FrequencyCase{"LeadingSpace", " 7", 7000}, FrequencyCase{"Plus", "+3", 3000},
                      // 32-bit arithmetic would wrap these to 2147482704 and 704 ms.
                      FrequencyCase{"LongestOneTimer", "2147483", 2147483000u},
                      FrequencyCase{"LongerThanOneTimer", "4294968", USER_TIMER_MAXIMUM},
                      FrequencyCase{"Zero", "0", 0}, FrequencyCase{"Negative", "-5", 0},
                      FrequencyCase{"Empty", "", 0}, FrequencyCase{"Letters", "abc", 0},
                      FrequencyCase{"TooLargeForAnInt", "-99999999999", 0}),
    fixtures::ByLabel());

// Traces the interval step by step: 4294968000 less twice 2147483647 leaves 706. Start sets the
// first long step, the first tick sets the second, the second tick sets the 706 ms, and the third
// tick runs.
TEST_F(MainDialogTest, AnIntervalLongerThanOneTimerRunsWhenItsLastStepEnds) {
  Store("Update", "Frequency", "4294968");  // 4294968000 ms: two longest steps and 706 ms
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    d.Click(IDC_START);
    const std::size_t afterStart = ShellCalls();
    // The tick is sent by hand, since a real step of this length lasts almost 25 days.
    d.SendMessage(WM_TIMER, IDT_SYNC);
    EXPECT_EQ(d.TimerMs(IDT_SYNC), USER_TIMER_MAXIMUM);
    d.SendMessage(WM_TIMER, IDT_SYNC);
    EXPECT_EQ(d.TimerMs(IDT_SYNC), 706u);
    EXPECT_EQ(ShellCalls(), afterStart) << "no run before the whole interval";
    d.SendMessage(WM_TIMER, IDT_SYNC);
    ASSERT_TRUE(AwaitRun(d));
    // One shell call, where Start makes two: a run begun by the timer does not stop first, so the
    // stopped icon is not shown before it.
    EXPECT_EQ(ShellCalls(), afterStart + 1) << "the run at the interval's end";
    EXPECT_EQ(d.TimerMs(IDT_SYNC), USER_TIMER_MAXIMUM) << "and the next interval begins";
  });
}

// Start stops whatever is running before it begins again, which is why each Start here adds two
// shell calls. Stop makes its one call even when nothing runs.
TEST_F(MainDialogTest, StartWhileRunningBeginsAFreshPeriodStopAlwaysShowsTheStoppedIcon) {
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    std::size_t before = ShellCalls();
    d.Command(IDC_STOP);  // while stopped
    EXPECT_EQ(ShellCalls(), before + 1);
    EXPECT_EQ(TrayIcon(), ProgramIcon(IDI_STOPPED));
    EXPECT_EQ(d.m_nSyncTimer, kNoTimer);
    EXPECT_EQ(ControlText(d, IDC_STATUS), "Last Status");

    d.Command(ID_CLOCK_START);  // the tray menu's Start
    // The default frequency of 60 seconds, since nothing is stored in this test.
    EXPECT_EQ(d.TimerMs(IDT_SYNC), 60000u);
    d.SetDlgItemText(IDC_FREQUENCY, "5");
    EXPECT_EQ(d.TimerMs(IDT_SYNC), 60000u) << "a typed frequency waits for the next Start";
    before = ShellCalls();
    d.Click(IDC_START);
    EXPECT_EQ(d.TimerMs(IDT_SYNC), 5000u);
    EXPECT_EQ(ShellCalls(), before + 2) << "stopped, then one run at once";

    d.Command(ID_CLOCK_STOP);
    EXPECT_EQ(d.m_nSyncTimer, kNoTimer);
    EXPECT_EQ(d.TimerMs(IDT_SYNC), 0u);
    EXPECT_EQ(ControlText(d, IDC_STATUS), "Couldn't open comm port!\n") << "Stop keeps the status";
  });
}

// Exit does not check what it stores: an empty port and a frequency that Start would refuse both
// go into the profile, and no box appears.
TEST_F(MainDialogTest, ExitStoresBothFieldsAsTheyStand) {
  TestDlg dlg;
  const INT_PTR result = RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    d.SetDlgItemText(IDC_COMMPORT, "");
    d.SetDlgItemText(IDC_FREQUENCY, "abc");
    d.Click(IDC_EXIT);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(Stored("Communication", "CommPort"), "");
  EXPECT_EQ(Stored("Update", "Frequency"), "abc");
  EXPECT_TRUE(m_boxes.Texts().empty());

  // A second dialog over the same profile shows what the first one stored. It leaves by the tray
  // menu's Exit, which has to store the fields just as the button does.
  TestDlg again;
  RunDialog<TestDlg>(again, [&](TestDlg& d) {
    EXPECT_EQ(ControlText(d, IDC_FREQUENCY), "abc") << "shown as stored";
    d.SetDlgItemText(IDC_COMMPORT, "/dev/ttyUSB7");  // typed, not chosen
    d.SetDlgItemText(IDC_FREQUENCY, "90");
    d.Command(ID_CLOCK_EXIT);
  });
  EXPECT_EQ(Stored("Communication", "CommPort"), "/dev/ttyUSB7");
  EXPECT_EQ(Stored("Update", "Frequency"), "90");
}

// A way to close the dialog. The lambdas below capture nothing, so they convert to this plain
// function pointer.
struct CloseCase {
  const char* label;
  void (*close)(TestDlg&);
};

class CloseTest : public MainDialogTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, EndsWithCancelAndStoresNoField) {
  TestDlg dlg;
  const INT_PTR result = RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    // Gives the dialog a changed value that it could store, so that the missing key afterwards
    // shows that closing discards it.
    d.SetDlgItemText(IDC_FREQUENCY, "30");
    GetParam().close(d);
    // Closing ends the dialog, but its window has to last until the body returns, since the body
    // still works with it.
    EXPECT_FALSE(d.Picture() == nullptr);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(Stored("Update", "Frequency"), std::nullopt);
  EXPECT_EQ(Stored("Communication", "CommPort"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CloseTest,
    ::testing::Values(
        CloseCase{"Escape", [](TestDlg& d) { PressKey(d.Picture(), Qt::Key_Escape); }},
        // The window manager's close box and Alt+F4 both ask the window to close.
        CloseCase{"CloseBox", [](TestDlg& d) { d.Picture()->close(); }},
        CloseCase{"SystemMenuClose", [](TestDlg& d) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE); }}),
    fixtures::ByLabel());

TEST_F(MainDialogTest, MinimisingHidesAndConfigureOrADoubleClickOnTheIconBringsItBack) {
  m_shell.SetAreaAvailable(true);
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    QWidget* window = d.Picture();
    window->showMinimized();  // the title bar's minimise button
    // The dialog reacts to Qt's minimise through posted events, so they have to be delivered
    // before the check. SC_MINIMIZE below takes effect within SendMessage and needs no such step.
    DeliverPosted();
    EXPECT_FALSE(window->isVisible());
    d.Command(ID_CLOCK_CONFIGURE);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(d.IsIconic());

    d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_FALSE(window->isVisible());
    // What the tray icon sends: the callback message registered with NIM_ADD, the icon's id and
    // then the mouse message.
    d.SendMessage(WM_USER, IDR_TRAY, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(window->isVisible());
  });
}

// With no tray icon to double-click, a hidden window would be hard to get back, so here it stays
// visible as a minimised one.
TEST_F(MainDialogTest, WithoutANotificationAreaMinimisingMinimises) {
  m_shell.SetAreaAvailable(false);
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    d.Picture()->showMinimized();
    DeliverPosted();
    EXPECT_TRUE(d.IsWindowVisible());
    EXPECT_TRUE(d.IsIconic());
    d.Command(ID_CLOCK_CONFIGURE);
    EXPECT_FALSE(d.IsIconic());
  });
}

TEST_F(MainDialogTest, AMinimisedWindowPaintsItsIconCentredAndDragsIt) {
  m_shell.SetAreaAvailable(false);
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    EXPECT_EQ(reinterpret_cast<HICON>(d.SendMessage(WM_QUERYDRAGICON)), d.m_hIcon);
    d.Picture()->showMinimized();
    DeliverPosted();
    ASSERT_TRUE(d.IsIconic());
    const QImage picture = d.Picture()->grab().toImage();
    const QImage icon = platform::ui::IconImage(d.m_hIcon, 32);
    // The 1 added before halving rounds an odd gap up: a width of 101 gives 70 / 2 = 35, where 69
    // / 2 would give 34. The sum has to agree with the dialog's own, or the pixels below are
    // compared one off.
    const int x = (picture.width() - 32 + 1) / 2;
    const int y = (picture.height() - 32 + 1) / 2;
    // The rim's dark pixel at the icon's top centre, and its white face.
    for (const QPoint at : {QPoint(16, 1), QPoint(16, 16), QPoint(8, 16)})
      EXPECT_EQ(picture.pixel(x + at.x(), y + at.y()), icon.pixel(at)) << at.x() << "," << at.y();
  });
}

// A POSIX zone has its sign reversed, so CET-1 is an hour ahead of UTC and 14:05:07 becomes
// 15:05:07. Daylight saving starts on the last Sunday of March, so on the 9th standard time still
// holds, and yet the zone's name is CEST. Plain asctime would pad the day with a blank, not a
// zero.
TEST(TimeTexts, FollowTheAsctimeLayoutWithAZeroPaddedDayAndTheZoneOfTZ) {
  ScopedNow now(Utc(1999, 3, 9, 14, 5, 7));
  ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_STREQ(GetGmtTimeText(), "Tue Mar 09 14:05:07 1999\n");
  EXPECT_STREQ(GetLocalTimeText(), "Tue Mar 09 15:05:07 1999\n");
  // A zone with daylight-saving rules is named by them all year round.
  EXPECT_STREQ(GetTimeZoneName(), "CEST");
  ScopedEnv fixed("TZ", "JST-9");
  EXPECT_STREQ(GetTimeZoneName(), "JST");
  ScopedEnv utc("TZ", "UTC0");
  EXPECT_STREQ(GetTimeZoneName(), "UTC");
}

TEST_F(MainDialogTest, TheClockTimerRefreshesBothTimesAndNeverTheZone) {
  ScopedNow now(Utc(2024, 12, 1, 23, 59, 58));
  ScopedEnv tz("TZ", "EST5EDT");
  // Made while TZ is still EST5EDT, because the dialog takes the zone's name when it is
  // constructed. The times are worked out at each tick, so they follow the later JST-9: nine hours
  // on from 23:59:58 is 08:59:58 the next day, beside a zone that still reads EDT.
  TestDlg dlg;
  ScopedEnv changed("TZ", "JST-9");  // the system's zone changes while it runs
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    d.SendMessage(WM_TIMER, IDT_CLOCK);
    EXPECT_EQ(ControlText(d, IDC_GMT), "Sun Dec 01 23:59:58 2024\n");
    EXPECT_EQ(ControlText(d, IDC_LOCALTIME), "Mon Dec 02 08:59:58 2024\n");
    EXPECT_EQ(ControlText(d, IDC_TIMEZONE), "EDT");
    d.SendMessage(WM_TIMER, 77);  // another timer: default processing only
    EXPECT_EQ(ControlText(d, IDC_STATUS), "Last Status");
  });
}

// Lists a menu's items in order, with "-" for a separator.
std::vector<std::string> MenuTexts(HMENU menu) {
  std::vector<std::string> texts;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    char text[64] = "-";
    // A separator has the id 0 and keeps the "-" set above. Other texts are cut to what the buffer
    // holds, 63 characters and the ending null.
    if (GetMenuItemID(menu, i) != 0) GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    texts.push_back(text);
  }
  return texts;
}

TEST_F(MainDialogTest, TheSystemMenuLosesMaximizeRestoreAndSizeAndEndsWithAboutThePreciseSettingAndHistory) {
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    HMENU menu = GetSystemMenu(d.m_hWnd, FALSE);
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"&Move", "Mi&nimize", "-", "&Close\tAlt+F4",
                                                          "-", "&About Horalink...",
                                                          "&Set to the Millisecond", "&History...",
                                                          "Calibrate &Receiver..."}));
    // Positions count separators too: Move is 0, the first line is 2, Close is 3, the second line
    // is 4 and About is 5.
    EXPECT_EQ(GetMenuItemID(menu, 5), IDM_ABOUTBOX);

    // Chosen from the menu that a right click on the window opens.
    WhenWindowShown about("About Horalink", [](QWidget* box) {
      QStringList texts;
      // The label with the icon has no text and is left out, so the count covers the box's written
      // lines alone.
      for (QLabel* label : box->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
      EXPECT_EQ(texts.size(), 2);
      EXPECT_TRUE(texts.contains("Horalink Version 1.0.0.3"));
      EXPECT_FALSE(box->findChildren<QLabel*>().front()->pixmap().isNull()) << "icon 128 first";
      // Ends the box; until then the right click sent below does not return.
      SendDlgItemMessageA(platform::ui::HandleFromWidget(box), IDOK, BM_CLICK, 0, 0);
    });
    WhenShown menuShown(WhenShown::kPopup, [](QWidget* popup) {
      PressKey(popup, Qt::Key_A, "a");  // the mnemonic of "&About Horalink..."
    });
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), d.Picture()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(d.Picture(), &rightClick);
    EXPECT_EQ(menuShown.Count(), 1);
    EXPECT_EQ(about.Count(), 1);
    EXPECT_TRUE(d.IsWindowVisible()) << "the About box ends, the dialog goes on";

    // The low four bits of a system command are the platform's own: About still.
    for (const UINT command : {IDM_ABOUTBOX | 0x1u, IDM_ABOUTBOX | 0xFu}) {
      WhenWindowShown again("About Horalink", [](QWidget* box) { PressKey(box, Qt::Key_Escape); });
      d.SendMessage(WM_SYSCOMMAND, command);
      EXPECT_EQ(again.Count(), 1) << "command " << command;
    }
  });
}

// Without the foreground, a menu stays open after a click elsewhere on the desktop.
TEST_F(MainDialogTest, TheTrayMenuOpensWithTheDialogMadeTheForegroundWindowFirst) {
  TestDlg dlg;
  RunDialog<TestDlg>(dlg, [&](TestDlg& d) {
    QWidget elsewhere;  // another window has the foreground
    elsewhere.show();
    elsewhere.activateWindow();
    QCoreApplication::processEvents();
    // A precondition of the test: Qt reports a focus window only when it changes, so a dialog that
    // already had the focus would never appear in the list below.
    ASSERT_EQ(QGuiApplication::focusWindow(), elsewhere.windowHandle());

    std::vector<QWindow*> activated;
    // Records the windows in the order in which they get the focus, which is what the test
    // compares at the end.
    const QMetaObject::Connection watching = QObject::connect(
        qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* window) { activated.push_back(window); });
    QWindow* menuWindow = nullptr;
    WhenShown menu(WhenShown::kPopup, [&](QWidget* popup) {
      // Taken while the menu is open, for comparison after it has closed.
      menuWindow = popup->windowHandle();
      PressKey(popup, Qt::Key_Escape);
    });
    d.SendMessage(WM_USER, IDR_TRAY, WM_RBUTTONUP);
    // The recorder holds a reference to a local list, and qApp outlives this body, so the
    // connection has to end before the list does.
    QObject::disconnect(watching);
    ASSERT_EQ(menu.Count(), 1);
    // The index of a window's first activation, or the list's size if it had none.
    auto position = [&](QWindow* window) {
      return std::find(activated.begin(), activated.end(), window) - activated.begin();
    };
    // With the dialog and then the menu recorded, the positions are 0 and 1. A menu that never
    // took the focus counts as the list's size, so it still comes after the dialog. A missing
    // dialog would get the size as well, which the first check rules out.
    const auto dialogAt = position(d.Picture()->windowHandle());
    EXPECT_LT(dialogAt, std::ssize(activated)) << "the dialog was never made the foreground window";
    EXPECT_LT(dialogAt, position(menuWindow)) << "the dialog comes forward before its menu opens";
  });
}

}  // namespace
