#include "app/main_dialog_worker.h"

#include <utility>

#include "win32/ui/window.h"

CDialogWorker::~CDialogWorker() { Finish(); }

bool CDialogWorker::Start(std::function<void()> work, HWND hWnd, UINT message) {
  if (Busy()) return false;
  m_thread = std::thread([work = std::move(work), hWnd, message] {
    work();
    // A window gone by now simply never gets it.
    ::PostMessageA(hWnd, message, 0, 0);
  });
  return true;
}

void CDialogWorker::Finish() {
  if (m_thread.joinable()) m_thread.join();
}
