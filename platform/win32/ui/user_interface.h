// The user interface of the process. Made once, at the start of main(), before
// anything shows a window or a message box; while it lives, messages reach the
// windows of the layer's table and AfxMessageBox shows a real box.
#pragma once

#include <memory>

#include "win32/message_box.h"
#include "win32/messages.h"

class QApplication;

namespace platform::ui {

class UserInterface {
 public:
  // `argc` and `argv` must outlive the object, as Qt requires.
  UserInterface(int& argc, char** argv);
  // SIGINT and SIGTERM (where nobody has claimed them) end the program as its
  // own exit does: every event loop returns, so the dialog ends and whatever
  // the program holds open is closed on the way out.
  // Removes the notification icons and ends the timers that are left, and puts
  // back the dispatcher, message-box handler and signal actions that were there before.
  ~UserInterface();
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  QApplication& Application() { return *m_app; }

 private:
  struct StopOnSignal;
  std::unique_ptr<QApplication> m_app;
  std::unique_ptr<StopOnSignal> m_stop;
  platform::MessageDispatcher m_previousDispatcher;
  MessageBoxHandler m_previousMessageBoxHandler;
};

}  // namespace platform::ui
