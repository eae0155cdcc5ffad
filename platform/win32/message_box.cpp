#include "win32/message_box.h"

#include <mutex>

namespace {

std::mutex g_mutex;
MessageBoxHandler g_handler;

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_mutex);
  std::swap(handler, g_handler);
  return handler;
}

namespace platform {

MessageBoxHandler CurrentMessageBoxHandler() {
  std::lock_guard lock(g_mutex);
  return g_handler;
}

}  // namespace platform
