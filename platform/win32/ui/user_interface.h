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
  // Removes the notification icons and ends the timers that are left, and puts
  // back the dispatcher and message-box handler that were there before.
  ~UserInterface();
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  QApplication& Application() { return *m_app; }

 private:
  std::unique_ptr<QApplication> m_app;
  platform::MessageDispatcher m_previousDispatcher;
  MessageBoxHandler m_previousMessageBoxHandler;
};

}  // namespace platform::ui
