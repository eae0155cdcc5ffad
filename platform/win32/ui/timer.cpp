#include "win32/ui/timer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "win32/ui/internal.h"
#include "win32/ui/window.h"
#include "win32/ui/window_table.h"

namespace {

using TimerKey = std::pair<HWND, UINT_PTR>;

// The timers are children of the application object, so none outlives it.
std::map<TimerKey, QPointer<QTimer>>& Timers() {
  static std::map<TimerKey, QPointer<QTimer>> timers;
  return timers;
}

DWORD MillisecondsSinceStart() {
  using namespace std::chrono;
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// deleteLater: a timer may be ended from its own tick.
void Discard(QPointer<QTimer>& timer) {
  if (timer) {
    timer->stop();
    timer->deleteLater();
  }
}

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !IsWindow(window) || id == 0) return 0;
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);

  QPointer<QTimer>& slot = Timers()[{window, id}];
  Discard(slot);
  auto* timer = new QTimer(app);
  // Coarse timers may drift by a twentieth of the interval, which a clock
  // display refreshed every second would show.
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(static_cast<int>(elapse));
  QObject::connect(timer, &QTimer::timeout, timer, [window, id, timerProc] {
    if (timerProc)
      timerProc(window, WM_TIMER, id, MillisecondsSinceStart());
    else
      platform::ui::DispatchToWindow(window, WM_TIMER, id, 0);
  });
  timer->start();
  slot = timer;
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  auto it = Timers().find({window, id});
  if (it == Timers().end()) return FALSE;
  Discard(it->second);
  Timers().erase(it);
  return TRUE;
}

namespace platform::ui {

UINT TimerInterval(HWND window, UINT_PTR id) {
  auto it = Timers().find({window, id});
  return it != Timers().end() && it->second ? static_cast<UINT>(it->second->interval()) : 0;
}

}  // namespace platform::ui

namespace platform::ui::detail {

void KillWindowTimers(HWND window) {
  auto& timers = Timers();
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->first.first == window) {
      Discard(it->second);
      it = timers.erase(it);
    } else {
      ++it;
    }
  }
}

void KillAllTimers() {
  for (auto& [key, timer] : Timers()) delete timer.data();
  Timers().clear();
}

}  // namespace platform::ui::detail
