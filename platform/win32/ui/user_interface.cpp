#include "win32/ui/user_interface.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <array>

#include "win32/ui/internal.h"
#include "win32/ui/message_box.h"
#include "win32/ui/window.h"
#include "win32/ui/window_table.h"

namespace platform::ui {

namespace {

// The write end, for the handler: all it may do is write a byte.
int g_stopWriteFd = -1;

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a stop: the byte is not needed.
  if (::write(g_stopWriteFd, &byte, 1) < 0) errno = saved;
  errno = saved;
}

constexpr std::array<int, 2> kStopSignals{SIGINT, SIGTERM};

}  // namespace

// A signal becomes a byte on a pipe, read in the event loop: nothing but
// the write happens in the handler.
struct UserInterface::StopOnSignal {
  int fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier;
  std::array<struct sigaction, 2> previous{};
  std::array<bool, 2> claimed{};

  StopOnSignal() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_stopWriteFd = fds[1];
    notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
      char bytes[16];
      while (::read(fds[0], bytes, sizeof bytes) > 0) {
      }
      QCoreApplication::exit(0);
    });
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      // A signal ignored or handled by whoever started us stays so.
      if (::sigaction(kStopSignals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler == SIG_DFL) {
        claimed[i] = ::sigaction(kStopSignals[i], &stop, nullptr) == 0;
      }
    }
  }

  ~StopOnSignal() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      if (claimed[i]) ::sigaction(kStopSignals[i], &previous[i], nullptr);
    }
    notifier.reset();
    g_stopWriteFd = -1;
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

UserInterface::UserInterface(int& argc, char** argv)
    : m_app(std::make_unique<QApplication>(argc, argv)), m_stop(std::make_unique<StopOnSignal>()) {
  // The program ends when its dialog ends, never because its last window was
  // hidden (the dialog hides itself when minimised).
  QApplication::setQuitOnLastWindowClosed(false);
  // Windows and widgets belong to this thread: a message sent from another
  // (a worker's WM_TIMECHANGE after it set the clock) is posted to them, and
  // the sender goes on without an answer.
  m_previousDispatcher = SetMessageDispatcher([](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
      PostMessageA(window, message, wParam, lParam);
      return 0;
    }
    return DispatchToWindow(window, message, wParam, lParam);
  });
  m_previousMessageBoxHandler = SetMessageBoxHandler(ShowApplicationMessageBox);
}

UserInterface::~UserInterface() {
  m_stop.reset();
  detail::RemoveAllNotifyIcons();
  detail::KillAllTimers();
  SetMessageBoxHandler(std::move(m_previousMessageBoxHandler));
  SetMessageDispatcher(std::move(m_previousDispatcher));
}

}  // namespace platform::ui
