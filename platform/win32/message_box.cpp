/*
 * Keeps one process-wide message box handler behind a mutex and hands out copies.
 */
#include "win32/message_box.h"

#include <mutex>

namespace {

std::mutex g_mutex;

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_mutex);
  // The parameter now holds the previous handler.
  std::swap(handler, Handler());
  return handler;
}

namespace platform {

MessageBoxHandler CurrentMessageBoxHandler() {
  std::lock_guard lock(g_mutex);
  return Handler();
}

}  // namespace platform
