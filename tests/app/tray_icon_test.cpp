// CTrayIcon: the shell calls behind SetIcon, and the mouse events it acts on.
#include "app/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <string>
#include <vector>

#include "tray_owner.h"
#include "ui_test_support.h"
#include "win32/ui/icon.h"
#include "win32/ui/shell_seam.h"

namespace {

using platform::ui::ShellCall;
using platform::ui::ShellRecorder;

// A zero id gives a null handle instead of a load. The tests compare handles, not pictures, so
// they count on LoadIconA giving one handle per resource however often it is loaded.
HICON ProgramIcon(UINT id) {
  return id ? LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(static_cast<WORD>(id)))
            : nullptr;
}

// The recorder is made before the tray and outlives it, so the last check covers the destructor as
// well as the constructor: an icon that was never set must not be removed either.
TEST(CTrayIcon, ConstructionShowsNothingAndTheClassKnowsItsName) {
  ShellRecorder shell;
  {
    CTrayIcon tray(131);
    const CRuntimeClass* runtimeClass = tray.GetRuntimeClass();
    EXPECT_STREQ(runtimeClass->m_lpszClassName, "CTrayIcon");
    EXPECT_EQ(runtimeClass->m_pBaseClass, RUNTIME_CLASS(CCmdTarget));
    // A null creator means the class can be identified at run time but not created from its
    // CRuntimeClass.
    EXPECT_EQ(runtimeClass->m_pfnCreateObject, nullptr);
    EXPECT_TRUE(tray.IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  }
  EXPECT_TRUE(shell.Calls().empty());
}

// One step of a tray icon's life and the shell call it must make, if any.
struct Step {
  enum Action { kSetIcon, kCallbackWindow, kNoCallbackWindow, kShellFailsNext } action;
  UINT icon;       // for kSetIcon: the resource number
  BOOL result;     // of SetIcon
  // When false, the fields after it are not looked at, as the loop moves on once it has seen that
  // no call was added.
  bool callsShell;
  DWORD operation;
  UINT flags;
  UINT iconInRecord;  // the icon the record carries to the shell
};

// One tray goes through the whole table, so each row depends on the state the rows before it left.
// After the failed NIM_MODIFY for 131, for example, the tray counts as not shown, and the same
// SetIcon(131) must come out as NIM_ADD. Moving or inserting a row changes what later rows should
// expect.
TEST(CTrayIcon, SetIconAddsThenModifiesRemovesOnceAndAddsAfreshAfterAFailure) {
  const std::vector<Step> steps = {
      {Step::kSetIcon, 130, TRUE, true, NIM_ADD, NIF_ICON, 130},
      {Step::kSetIcon, 131, TRUE, true, NIM_MODIFY, NIF_ICON, 131},
      {Step::kSetIcon, 0, TRUE, true, NIM_DELETE, 0, 131},  // the old handle goes with the call
      {Step::kSetIcon, 0, TRUE, false, 0, 0, 0},
      {Step::kCallbackWindow, 0, TRUE, false, 0, 0, 0},
      {Step::kSetIcon, 130, TRUE, true, NIM_ADD, NIF_ICON | NIF_MESSAGE, 130},
      {Step::kSetIcon, 130, TRUE, true, NIM_MODIFY, NIF_ICON | NIF_MESSAGE, 130},
      {Step::kShellFailsNext, 0, TRUE, false, 0, 0, 0},
      {Step::kSetIcon, 131, FALSE, true, NIM_MODIFY, NIF_ICON | NIF_MESSAGE, 131},
      {Step::kSetIcon, 131, TRUE, true, NIM_ADD, NIF_ICON | NIF_MESSAGE, 131},
      {Step::kSetIcon, 129, TRUE, true, NIM_DELETE, NIF_MESSAGE, 131},  // no such icon: removed
      {Step::kSetIcon, 0, TRUE, false, 0, 0, 0},
      {Step::kNoCallbackWindow, 0, TRUE, false, 0, 0, 0},
      {Step::kSetIcon, 130, TRUE, true, NIM_ADD, NIF_ICON, 130},
      {Step::kSetIcon, 0, TRUE, true, NIM_DELETE, 0, 130},
  };

  RecordingWnd window;
  ShellRecorder shell;
  CTrayIcon tray(131);
  // These two mirror what the tray was last told, for comparison with the window and message in
  // each record.
  HWND callbackWindow = nullptr;
  UINT callbackMessage = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const std::size_t before = shell.Calls().size();
    switch (step.action) {
      case Step::kCallbackWindow:
        tray.SetCallbackWindow(&window, WM_USER);
        callbackWindow = window.m_hWnd;
        callbackMessage = WM_USER;
        continue;
      case Step::kNoCallbackWindow:
        tray.SetCallbackWindow(nullptr, WM_USER);
        // Only the window is cleared. The tray was again given WM_USER, so later records still
        // carry that number, though without NIF_MESSAGE in their flags.
        callbackWindow = nullptr;
        continue;
      case Step::kShellFailsNext:
        // This arms a failure for the SetIcon in the next row and makes no shell call itself,
        // hence no check here.
        shell.FailNextCall();
        continue;
      case Step::kSetIcon:
        EXPECT_EQ(tray.SetIcon(step.icon), step.result);
        break;
    }
    // This has to be an ASSERT: with no call recorded, back() below would read from an empty list.
    ASSERT_EQ(shell.Calls().size(), before + (step.callsShell ? 1 : 0));
    if (!step.callsShell) continue;
    const ShellCall& call = shell.Calls().back();
    EXPECT_EQ(call.operation, step.operation);
    // SetIcon hands on the shell's own answer, so one expected value serves for both.
    EXPECT_EQ(call.result, step.result);
    EXPECT_EQ(call.data.cbSize, 88u);
    // The id is the constructor's number and stays 131 whichever icon is shown.
    EXPECT_EQ(call.data.uID, 131u);
    EXPECT_EQ(call.data.uFlags, step.flags);  // never NIF_TIP: strings 130 and 131 do not exist
    // The record can differ from the request: SetIcon(129) finds no icon, so the removal carries
    // 131, the one shown until then.
    EXPECT_EQ(call.data.hIcon, ProgramIcon(step.iconInRecord));
    EXPECT_EQ(call.data.hWnd, callbackWindow);
    EXPECT_EQ(call.data.uCallbackMessage, callbackMessage);
    EXPECT_STREQ(call.data.szTip, "");
  }
}

// A standing tip outlasts changes of icon; taken back, it is cleared once
// with an empty tip, as the shell keeps a tip a call does not name.
TEST(CTrayIcon, AStandingTipOutlastsChangesOfIconUntilTakenBack) {
  // Longer than the tip field takes: of these 80 characters the record must hold the first 63,
  // leaving room for the closing null.
  const std::string longTip(80, 'w');
  const struct {
    const char* standing;  // set before the call; "-": left as it is
    UINT icon;
    DWORD operation;
    UINT flags;
    std::string tip;
  } steps[] = {
      {"Another service", 130, NIM_ADD, NIF_ICON | NIF_TIP, "Another service"},
      {"-", 131, NIM_MODIFY, NIF_ICON | NIF_TIP, "Another service"},
      {longTip.c_str(), 130, NIM_MODIFY, NIF_ICON | NIF_TIP, longTip.substr(0, 63)},
      {nullptr, 131, NIM_MODIFY, NIF_ICON | NIF_TIP, ""},
      {"-", 130, NIM_MODIFY, NIF_ICON, ""},
      {"Another service", 131, NIM_MODIFY, NIF_ICON | NIF_TIP, "Another service"},
      {"-", 0, NIM_DELETE, NIF_TIP, "Another service"},
      {nullptr, 130, NIM_ADD, NIF_ICON, ""},  // a new icon has no tip to clear
  };
  ShellRecorder shell;
  CTrayIcon tray(131);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    // Null is tested first because a std::string cannot be built from it. Null does reach
    // SetStandingTip, where it takes the tip back; only "-" skips the call.
    if (!step.standing || std::string(step.standing) != "-") tray.SetStandingTip(step.standing);
    // Counted after SetStandingTip, so that the one call expected below is SetIcon's.
    const std::size_t before = shell.Calls().size();
    EXPECT_TRUE(tray.SetIcon(step.icon));
    ASSERT_EQ(shell.Calls().size(), before + 1);
    const ShellCall& call = shell.Calls().back();
    EXPECT_EQ(call.operation, step.operation);
    EXPECT_EQ(call.data.uFlags, step.flags);
    // The text is compared even when NIF_TIP is off, so a taken-back tip must also be gone from
    // the record.
    EXPECT_EQ(std::string(call.data.szTip), step.tip);
  }
}

TEST(CTrayIcon, DestructionRemovesAShownIconAndOnlyThen) {
  ShellRecorder shell;
  {
    CTrayIcon tray(131);
    tray.SetIcon(130);
  }
  ASSERT_EQ(shell.Calls().size(), 2u);
  EXPECT_EQ(shell.Calls()[1].operation, NIM_DELETE);
  // The removal made by the destructor carries the icon that was last shown.
  EXPECT_EQ(shell.Calls()[1].data.hIcon, ProgramIcon(130));
  {
    CTrayIcon tray(131);
    tray.SetIcon(130);
    tray.SetIcon(0);
  }
  // Two calls from the first tray, then an add and a delete from the second. A destructor that
  // removed the icon again would make it five.
  EXPECT_EQ(shell.Calls().size(), 4u);
}

// The shell's callback puts the icon's id in wParam and the mouse message in lParam, and the case
// passes them the same way. A result of 1 means the tray acted on the event, 0 that it ignored it.
struct NotificationCase {
  const char* name;
  WPARAM id;
  UINT mouseMessage;
  LRESULT result;
  bool showsMenu;
  std::vector<Message> sent;  // to the callback window, handled before the call returns
};
// GoogleTest finds this by its name and argument type, and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const NotificationCase& c, std::ostream* out) { *out << c.name; }

class CTrayIconNotification : public ::testing::TestWithParam<NotificationCase> {};

const Message kConfigure{WM_COMMAND, 32773, 0};

INSTANTIATE_TEST_SUITE_P(
    Events, CTrayIconNotification,
    ::testing::Values(NotificationCase{"RightButtonUp", 131, WM_RBUTTONUP, 1, true, {}},
                      NotificationCase{"LeftDoubleClick", 131, WM_LBUTTONDBLCLK, 1, false, {kConfigure}},
                      NotificationCase{"LeftButtonUp", 131, WM_LBUTTONUP, 0, false, {}},
                      NotificationCase{"LeftButtonDown", 131, WM_LBUTTONDOWN, 0, false, {}},
                      NotificationCase{"RightButtonDown", 131, WM_RBUTTONDOWN, 0, false, {}},
                      NotificationCase{"RightDoubleClick", 131, WM_RBUTTONDBLCLK, 0, false, {}},
                      NotificationCase{"MiddleButtonUp", 131, WM_MBUTTONUP, 0, false, {}},
                      NotificationCase{"MouseMove", 131, WM_MOUSEMOVE, 0, false, {}},
                      NotificationCase{"OtherIconRightButtonUp", 130, WM_RBUTTONUP, 0, false, {}},
                      NotificationCase{"OtherIconDoubleClick", 130, WM_LBUTTONDBLCLK, 0, false, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_P(CTrayIconNotification, ActsOnRightButtonUpAndLeftDoubleClickOfItsOwnIconOnly) {
  const NotificationCase& c = GetParam();
  RecordingWnd window;
  CTrayIcon tray(131);
  tray.SetCallbackWindow(&window, WM_USER);
  // Set up before the notification, because the menu has to be opened and closed again by the time
  // HandleNotification returns.
  WhenShown user(WhenShown::kPopup, [](QWidget* menu) { PressKey(menu, Qt::Key_Escape); });

  EXPECT_EQ(tray.HandleNotification(c.id, static_cast<LPARAM>(c.mouseMessage)), c.result);
  // Checked before DeliverPosted, so the double click's command must have been sent directly; a
  // posted one would not be here yet.
  EXPECT_EQ(window.m_messages, c.sent);
  EXPECT_EQ(user.Count(), c.showsMenu ? 1 : 0);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  DeliverPosted();
  EXPECT_EQ(window.m_messages, c.sent) << "a menu closed with Escape sends nothing";
}

// The menu is examined and answered from inside the popup callback, since it is gone once
// HandleNotification returns. What the callback sees is copied out and compared afterwards.
TEST(CTrayIcon, RightClickShowsTheClockMenuAtTheCursorAndSendsTheChosenCommand) {
  RecordingWnd window;
  CTrayIcon tray(131);
  tray.SetCallbackWindow(&window, WM_USER);
  QCursor::setPos(140, 90);

  std::vector<std::string> items;
  std::string defaultItem;
  bool bold = false;
  QPoint at;
  WhenShown user(WhenShown::kPopup, [&](QWidget* shown) {
    auto* menu = qobject_cast<QMenu*>(shown);
    // A failure here leaves only the lambda; the test goes on with the copies still empty.
    ASSERT_NE(menu, nullptr);
    for (const QAction* action : menu->actions())
      items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    if (const QAction* action = menu->defaultAction()) {
      defaultItem = action->text().toStdString();
      bold = action->font().bold();
    }
    at = menu->pos();
    PressKey(menu, Qt::Key_T, "t");  // the mnemonic of "S&top"
  });

  EXPECT_EQ(tray.HandleNotification(131, WM_RBUTTONUP), 1);
  EXPECT_EQ(user.Count(), 1);
  EXPECT_EQ(items, (std::vector<std::string>{"&Configure", "-", "&Start", "S&top", "-", "&History...",
                                             "Set to the &Millisecond", "Calibrate &Receiver...", "-", "E&xit"}));
  EXPECT_EQ(defaultItem, "&Configure");
  EXPECT_TRUE(bold);
  EXPECT_EQ(at, QPoint(140, 90));

  // Unlike the double click's command, which arrives within the call, this one must wait in the
  // queue until DeliverPosted.
  EXPECT_TRUE(window.Received(WM_COMMAND).empty()) << "a menu's command is posted";
  DeliverPosted();
  EXPECT_EQ(window.Received(WM_COMMAND), (std::vector<Message>{{WM_COMMAND, 32772, 0}}));
}

// Goes the whole way round: a signal from the Qt icon becomes WM_USER to the window, whose
// WindowProc passes it to the tray, which then sends its command or shows its menu.
TEST(CTrayIcon, EventsOnTheRealTrayIconReachTheOwnerAndBecomeCommands) {
  CTrayIcon tray(131);
  TrayOwnerWnd window(tray);
  tray.SetCallbackWindow(&window, WM_USER);
  ASSERT_TRUE(tray.SetIcon(130));
  // The Qt object is looked up by the same window and id the tray registered with, so the callback
  // window must be set before SetIcon.
  QSystemTrayIcon* icon = platform::ui::NotifyIconObject(window.m_hWnd, 131);
  ASSERT_NE(icon, nullptr);

  emit icon->activated(QSystemTrayIcon::DoubleClick);
  DeliverPosted();
  // The owner records a message before handling it, so WM_USER comes ahead of the command it
  // causes.
  EXPECT_EQ(window.m_messages,
            (std::vector<Message>{{WM_USER, 131, WM_LBUTTONDBLCLK}, kConfigure}));

  window.m_messages.clear();
  WhenShown user(WhenShown::kPopup, [](QWidget* menu) { PressKey(menu, Qt::Key_Escape); });
  emit icon->activated(QSystemTrayIcon::Context);
  DeliverPosted();
  EXPECT_EQ(user.Count(), 1);
  // Escape chooses nothing, so the right click leaves only its own notification behind.
  EXPECT_EQ(window.m_messages, (std::vector<Message>{{WM_USER, 131, WM_RBUTTONUP}}));
}

}  // namespace
