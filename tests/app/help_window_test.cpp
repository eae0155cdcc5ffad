// The help window closes with Escape, as the program's other windows do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextBrowser>
#include <fstream>

#include "temp_dir.h"
#include "win32/ui/help.h"

namespace {

// Finds the help window by type among the top-level widgets. A hidden browser is skipped, so null
// means that no help is on screen.
QTextBrowser* ShownHelp() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* browser = qobject_cast<QTextBrowser*>(widget); browser && browser->isVisible()) return browser;
  return nullptr;
}

TEST(HelpWindowTest, EscapeClosesItAndOtherKeysDoNot) {
  TempDir dir;
  const std::string file = dir.File("horalink.HLP");
  // The anchor's name is the context number that WinHelpA is given below.
  std::ofstream(file) << "<html><head><title>Horalink Help</title></head><body><a name=\"100\">Main</a></body></html>";
  ASSERT_TRUE(WinHelpA(nullptr, file.c_str(), HELP_CONTEXT, 100));
  QTextBrowser* help = ShownHelp();
  ASSERT_NE(help, nullptr);
  // Shift+Escape comes first to show that Escape counts only without a modifier; both keys must
  // leave the help open.
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::ShiftModifier}, std::pair{Qt::Key_Down, Qt::NoModifier}}) {
    QKeyEvent other(QEvent::KeyPress, key, modifiers);
    // sendEvent returns after the key is handled, so the state can be checked at once.
    QApplication::sendEvent(help, &other);
    EXPECT_TRUE(platform::ui::CurrentHelp().shown);
  }
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(help, &escape);
  EXPECT_FALSE(platform::ui::CurrentHelp().shown);
  WinHelpA(nullptr, file.c_str(), HELP_QUIT, 0);
}

}  // namespace
