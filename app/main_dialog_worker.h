// One piece of a dialog's work on a thread of its own, for work that waits on
// a device (the precise run's burst takes up to two seconds): the window keeps
// painting and answering meanwhile. The end is announced by a message posted
// to the window; the dialog then collects what the work left, on its own
// thread, and acts on it there.
#pragma once

#include <functional>
#include <thread>

#include "win32/ui/user_types.h"

class CDialogWorker {
 public:
  CDialogWorker() = default;
  ~CDialogWorker();  // waits for work under way
  CDialogWorker(const CDialogWorker&) = delete;
  CDialogWorker& operator=(const CDialogWorker&) = delete;

  // Runs `work`, then posts `message` (0, 0) to `hWnd`. Whatever `work`
  // touches belongs to it until Finish. False, with nothing started, while
  // earlier work has not been finished.
  bool Start(std::function<void()> work, HWND hWnd, UINT message);
  // Started and not yet finished.
  bool Busy() const { return m_thread.joinable(); }
  // Waits for the work (all but over once its message has come), after which
  // what it wrote may be read. Nothing under way: returns at once.
  void Finish();

 private:
  std::thread m_thread;
};
