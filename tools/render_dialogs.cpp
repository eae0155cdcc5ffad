// Renders the main dialog and the About box to PNG files so that a person can
// look at them, on Qt's offscreen platform, with a scratch profile: no port is
// opened and no setting of the user's is read.
//
//   render-dialogs DIR
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/main_dialog.h"
#include "app/resource.h"
#include "framework/winapp.h"
#include "win32/ui/user_interface.h"
#include "win32/ui/window_table.h"

namespace {

bool Save(QWidget* window, const QString& path) {
  const bool saved = window && window->grab().toImage().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

QWidget* Shown(const char* caption) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->windowTitle() == QString::fromLatin1(caption)) return widget;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render-dialogs DIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  char scratch[] = "/tmp/render-dialogs-XXXXXX";
  if (!::mkdtemp(scratch) || !QDir().mkpath(dir)) return 1;
  ::setenv("XDG_CONFIG_HOME", scratch, 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  platform::ui::UserInterface ui(qtArgc, qtArgv);
  // The program's own application object, so its dialogs look as they do when
  // it runs (the Help button shows because the application answers help).
  CTimeSyncApp& app = theApp;
  app.SetProfileName("horalink.INI");

  bool ok = true;
  int step = 0;
  {
    CTimeSyncDlg dlg;
    app.m_pMainWnd = &dlg;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (step == 0 && Shown("Veltrane GPS Clock")) {
        step = 1;
        dlg.SendMessage(WM_TIMER, IDT_CLOCK);  // the times, as a second later
        ok = Save(Shown("Veltrane GPS Clock"), dir + "/main-dialog.png") && ok;
        dlg.PostMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
      } else if (step == 1 && Shown("About Horalink")) {
        step = 2;
        ok = Save(Shown("About Horalink"), dir + "/about-box.png") && ok;
        Shown("About Horalink")->close();
        dlg.PostMessage(WM_COMMAND, IDCANCEL);
      }
    });
    poll.start();
    dlg.DoModal();
    app.m_pMainWnd = nullptr;
    // The port writes its own settings as the dialog goes: into the scratch profile.
  }
  QDir(QString::fromLocal8Bit(scratch)).removeRecursively();
  return ok && step == 2 ? 0 : 1;
}
