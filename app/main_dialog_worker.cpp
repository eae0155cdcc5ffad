/*
 * Runs one piece of work on its own thread; the thread counts as busy until Finish joins it, even
 * after the work has returned.
 */
#include "app/main_dialog_worker.h"

#include <utility>

#include "win32/ui/window.h"

CDialogWorker::~CDialogWorker() {
  Cancel();
  Finish();
}

bool CDialogWorker::Start(std::function<void()> work, HWND hWnd, UINT message) {
  if (Busy()) return false;
  m_canceller = std::make_shared<platform::WorkCanceller>();
  // The thread shares ownership of the canceller and reads no member of this object.
  m_thread = std::thread([work = std::move(work), canceller = m_canceller, hWnd, message] {
    {
      const platform::CancelScope scope(canceller);
      work();
    }
    // A window gone by now simply never gets it.
    ::PostMessageA(hWnd, message, 0, 0);
  });
  return true;
}

void CDialogWorker::Cancel() {
  if (Busy() && m_canceller) m_canceller->Cancel();
}

void CDialogWorker::Finish() {
  if (m_thread.joinable()) m_thread.join();
}
