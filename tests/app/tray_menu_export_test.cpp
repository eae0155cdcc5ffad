// The tray menu as a StatusNotifierItem host gets it: the program's own
// right-button handling, with the menu it would have shown put into the menu
// the host reads, and its items' commands reaching the dialog as from the shown menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <string>
#include <vector>

#include "app/tray_icon.h"
#include "tray_owner.h"
#include "ui_test_support.h"
#include "win32/ui/menu.h"
#include "win32/ui/menu_export.h"

namespace {

using platform::ui::detail::MenuExport;

// The stream operator lets GoogleTest print a readable list when two menus differ.
struct Shown {
  std::string text;  // "-" for a separator
  UINT command;
  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << '{' << s.text << ", " << s.command << '}';
  }
};

// The command number is read from the action's data. An action without any, as a separator is
// expected to be, reads as 0.
std::vector<Shown> Items(const QMenu& menu) {
  std::vector<Shown> items;
  for (const QAction* action : menu.actions())
    items.push_back({action->isSeparator() ? "-" : action->text().toStdString(),
                     action->data().toUInt()});
  return items;
}

// The window keeps a reference to the tray, so the tray must stay declared before it. The exported
// menu belongs to the fixture, not to the exporter, so its items can still be chosen after
// AskForMenu has returned.
class TrayMenuExport : public ::testing::Test {
 protected:
  TrayMenuExport() : window(tray) { tray.SetCallbackWindow(&window, WM_USER); }

  // What the layer does when a host is about to show the menu.
  void AskForMenu() {
    // While this object lives, a menu the program tries to show goes into `exported` instead. It
    // ends with the function, and menus are shown again.
    MenuExport exporter(exported);
    // Sent, not posted: the tray has handled the click by the time Taken() is read.
    window.SendMessage(WM_USER, 131, WM_RBUTTONUP);
    taken = exporter.Taken();
  }

  CTrayIcon tray{131};
  TrayOwnerWnd window;
  QMenu exported;
  bool taken = false;
};

TEST_F(TrayMenuExport, TheClockMenuIsPutThereWithItsItemsOrderMnemonicsAndDefault) {
  AskForMenu();
  EXPECT_TRUE(taken);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a menu was shown";
  EXPECT_EQ(Items(exported), (std::vector<Shown>{{"&Configure", 32773},
                                                 {"-", 0},
                                                 {"&Start", 32771},
                                                 {"S&top", 32772},
                                                 {"-", 0},
                                                 {"&History...", 32775},
                                                 {"Set to the &Millisecond", 32776},
                                                 {"Calibrate &Receiver...", 32777},
                                                 {"-", 0},
                                                 {"E&xit", 32774}}));
  ASSERT_NE(exported.defaultAction(), nullptr);
  EXPECT_EQ(exported.defaultAction()->data().toUInt(), 32773u);
  EXPECT_TRUE(window.Received(WM_COMMAND).empty()) << "asking for the menu chose an item";
}

// The items are triggered after the exporter has gone, as a host's choice comes some time after it
// read the menu.
TEST_F(TrayMenuExport, EachItemChosenByTheHostPostsItsCommandToTheDialog) {
  AskForMenu();
  for (QAction* action : exported.actions()) {
    if (action->isSeparator()) continue;
    SCOPED_TRACE(action->text().toStdString());
    // Drops the WM_USER from AskForMenu and the previous item's command, so each item is judged
    // alone.
    window.m_messages.clear();
    action->trigger();
    EXPECT_TRUE(window.Received(WM_COMMAND).empty()) << "a chosen command is posted, not sent";
    DeliverPosted();
    EXPECT_EQ(window.Received(WM_COMMAND),
              (std::vector<Message>{{WM_COMMAND, action->data().toUInt(), 0}}));
  }
}

TEST_F(TrayMenuExport, TheSameMenuAskedAgainKeepsTheItemsAHostHasRead) {
  AskForMenu();
  const QList<QAction*> first = exported.actions();
  AskForMenu();
  // This compares pointers, so the actions must be the very same objects; new ones with equal
  // texts would fail.
  EXPECT_EQ(exported.actions(), first);
}

TEST_F(TrayMenuExport, AnotherMenuReplacesTheItemsAndAnOwnerGoneGetsNothing) {
  AskForMenu();
  HMENU other = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuA(other, MF_STRING, 40001, "&Other"));
  RecordingWnd otherOwner;
  {
    // The exporter fills the same menu the tray's items are in, so &Other must replace them, not
    // join them.
    MenuExport exporter(exported);
    EXPECT_TRUE(TrackPopupMenu(other, 0, 0, 0, 0, otherOwner.m_hWnd, nullptr));
    EXPECT_FALSE(TrackPopupMenu(other, TPM_RETURNCMD, 0, 0, 0, otherOwner.m_hWnd, nullptr))
        << "no command is chosen while the menu is only handed over";
  }
  // The source menu goes before the items are read, so the exported ones cannot depend on it.
  DestroyMenu(other);
  ASSERT_EQ(Items(exported), (std::vector<Shown>{{"&Other", 40001}}));
  QAction* item = exported.actions().front();
  // The item outlives its owner. Triggering it must do nothing, and in particular must not fall
  // back to the tray's window, which had the menu before.
  otherOwner.DestroyWindow();
  item->trigger();
  DeliverPosted();
  EXPECT_TRUE(window.Received(WM_COMMAND).empty());
}

TEST_F(TrayMenuExport, OutsideAnExportAMenuIsShownAgain) {
  AskForMenu();
  WhenShown user(WhenShown::kPopup, [](QWidget* menu) { PressKey(menu, Qt::Key_Escape); });
  // The same message that filled the exported menu in AskForMenu must now open a real popup, as no
  // exporter is alive.
  window.SendMessage(WM_USER, 131, WM_RBUTTONUP);
  EXPECT_EQ(user.Count(), 1);
}

}  // namespace
