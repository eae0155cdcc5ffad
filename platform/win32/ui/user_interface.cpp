#include "win32/ui/user_interface.h"

#include <QApplication>

#include "win32/ui/internal.h"
#include "win32/ui/message_box.h"
#include "win32/ui/window_table.h"

namespace platform::ui {

UserInterface::UserInterface(int& argc, char** argv)
    : m_app(std::make_unique<QApplication>(argc, argv)) {
  // The program ends when its dialog ends, never because its last window was
  // hidden (the dialog hides itself when minimised).
  QApplication::setQuitOnLastWindowClosed(false);
  m_previousDispatcher = SetMessageDispatcher(DispatchToWindow);
  m_previousMessageBoxHandler = SetMessageBoxHandler(ShowApplicationMessageBox);
}

UserInterface::~UserInterface() {
  detail::RemoveAllNotifyIcons();
  detail::KillAllTimers();
  SetMessageBoxHandler(std::move(m_previousMessageBoxHandler));
  SetMessageDispatcher(std::move(m_previousDispatcher));
}

}  // namespace platform::ui
