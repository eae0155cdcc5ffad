// One piece of a dialog's work on a thread of its own, for work that waits on
// a device (a run reads the clock for up to a few seconds): the window keeps
// painting and answering meanwhile. The end is announced by a message posted
// to the window; the dialog then collects what the work left, on its own
// thread, and acts on it there.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "win32/ui/user_types.h"
#include "win32/work_cancel.h"

class CDialogWorker {
 public:
  CDialogWorker() = default;
  ~CDialogWorker();  // calls off work under way, and waits for it
  CDialogWorker(const CDialogWorker&) = delete;
  CDialogWorker& operator=(const CDialogWorker&) = delete;

  // Runs `work`, then posts `message` (0, 0) to `hWnd`. Whatever `work`
  // touches belongs to it until Finish. False, with nothing started, while
  // earlier work has not been finished.
  bool Start(std::function<void()> work, HWND hWnd, UINT message);
  // Started and not yet finished.
  bool Busy() const { return m_thread.joinable(); }
  // Calls the work off: its waits on devices end at once and fail, and from
  // the moment this returns it changes the system clock no more. Its message
  // still comes, and Finish is still needed. Nothing under way: does nothing.
  void Cancel();
  // Called off since it started.
  bool Cancelled() const { return m_canceller && m_canceller->Cancelled(); }
  // Waits for the work (all but over once its message has come), after which
  // what it wrote may be read. Nothing under way: returns at once.
  void Finish();

 private:
  std::shared_ptr<platform::WorkCanceller> m_canceller;
  std::thread m_thread;
};
