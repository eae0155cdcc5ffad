#include "win32/ui/help.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>

namespace {

// Escape closes it, as it closes the program's other windows.
class HelpBrowser : public QTextBrowser {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QTextBrowser::keyPressEvent(event);
  }
};

struct HelpWindow {
  QPointer<QTextBrowser> browser;
  std::string file;
  ULONG_PTR topic = 0;
};

HelpWindow& Help() {
  static HelpWindow help;
  return help;
}

// The whole file, or nothing when it cannot be read or is not a plain file of
// a help file's size.
bool ReadHelpFile(const char* path, QByteArray& text) {
  constexpr qint64 kMaxSize = 4 * 1024 * 1024;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly) || file.isSequential() || file.size() > kMaxSize) return false;
  text = file.readAll();
  return file.error() == QFileDevice::NoError;
}

BOOL ShowTopic(const char* path, ULONG_PTR topic) {
  QByteArray text;
  if (!path || !qobject_cast<QApplication*>(QCoreApplication::instance()) ||
      !ReadHelpFile(path, text))
    return FALSE;
  HelpWindow& help = Help();
  if (!help.browser) {
    // Its own window, beside the program's dialogs, never blocked by them.
    help.browser = new HelpBrowser;
    help.browser->setAttribute(Qt::WA_DeleteOnClose);
    help.browser->setOpenExternalLinks(false);
    help.browser->resize(560, 480);
  }
  help.browser->setHtml(QString::fromUtf8(text));
  const QString title = help.browser->documentTitle();
  help.browser->setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : title);
  help.file = path;
  help.topic = topic;
  help.browser->show();
  help.browser->raise();
  help.browser->activateWindow();
  // Once laid out; a topic the file has no anchor for leaves it at the top.
  if (topic != 0) help.browser->scrollToAnchor(QString::number(topic));
  return TRUE;
}

}  // namespace

BOOL WinHelpA(HWND /*window*/, LPCSTR helpFile, UINT command, ULONG_PTR data) {
  switch (command) {
    case HELP_CONTEXT:
      return ShowTopic(helpFile, data);
    case HELP_QUIT: {
      HelpWindow& help = Help();
      if (help.browser && helpFile && help.file == helpFile) help.browser->close();
      if (!help.browser || (helpFile && help.file == helpFile)) help.file.clear();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

namespace platform::ui {

HelpState CurrentHelp() {
  const HelpWindow& help = Help();
  const bool shown = help.browser && help.browser->isVisible();
  return HelpState{shown, shown ? help.file : std::string(), shown ? help.topic : 0};
}

}  // namespace platform::ui
