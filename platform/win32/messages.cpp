/*
 * Passes each sent message to one replaceable process-wide dispatcher, on the sender's own thread.
 */
#include "win32/messages.h"

#include <mutex>

namespace {

std::mutex& DispatcherMutex() {
  static std::mutex mutex;
  return mutex;
}

platform::MessageDispatcher& Dispatcher() {
  static platform::MessageDispatcher dispatcher;
  return dispatcher;
}

}  // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  platform::MessageDispatcher dispatcher;
  {
    std::lock_guard lock(DispatcherMutex());
    // A copy, so that a replacement from another thread cannot destroy the function while it runs.
    dispatcher = Dispatcher();
  }
  // Called outside the lock: a handler may send messages of its own.
  return dispatcher ? dispatcher(window, message, wParam, lParam) : 0;
}

namespace platform {

MessageDispatcher SetMessageDispatcher(MessageDispatcher dispatcher) {
  std::lock_guard lock(DispatcherMutex());
  // The move leaves the stored function unspecified; the assignment below settles it before the
  // lock goes.
  MessageDispatcher previous = std::move(Dispatcher());
  Dispatcher() = std::move(dispatcher);
  return previous;
}

}  // namespace platform
