// Work on a thread that another thread may call off: a dialog's worker that
// reads a clock for seconds, which Stop or Exit must end at once.
//
// A canceller bound to a thread (CancelScope) makes that thread's waits in this
// layer (transfers, Sleep, PauseFor, the drain of a port's output) end early once
// it is called off, failing with ERROR_OPERATION_ABORTED, so the work fails fast
// and can be joined. It is also a gate on the system clock: a change of the
// clock by a bound thread is made while the gate is held, and refused once the
// canceller is called off, so that nothing is changed after Cancel returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class WorkCanceller {
 public:
  WorkCanceller();
  ~WorkCanceller();
  WorkCanceller(const WorkCanceller&) = delete;
  WorkCanceller& operator=(const WorkCanceller&) = delete;

  // Calls the work off. A change of the clock under way finishes first; once
  // this returns, none is made. Any thread, any number of times.
  void Cancel();
  bool Cancelled() const;
  // Readable once called off (never read): for poll() beside what a wait watches.
  int WakeFd() const { return m_wakeFd; }
  // Runs `change` holding the gate, unless called off: false then, with nothing run.
  bool RunUnlessCancelled(const std::function<void()>& change);

 private:
  mutable std::mutex m_gate;
  bool m_cancelled = false;
  int m_wakeFd = -1;
};

// Binds `canceller` to the calling thread for the scope's life.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<WorkCanceller> canceller);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<WorkCanceller> m_previous;
};

// The calling thread's canceller, or null.
WorkCanceller* ThreadCanceller();
// The calling thread's work has been called off.
bool ThreadCancelled();
// Waits `ns` nanoseconds (none when not positive), ending early when the calling
// thread's work is called off: false then.
bool PauseFor(std::int64_t ns);

}  // namespace platform
