/*
 * Pairs a flag under a mutex with an eventfd, so that a cancelled thread is both told and woken.
 * CancelScope puts a canceller in a thread-local slot, where ThreadCancelled and PauseFor find it.
 * Cancel sets the flag before it writes the eventfd, so a wait woken by the descriptor finds the
 * flag set at its next check.
 */
#include "win32/work_cancel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

namespace platform {

namespace {

thread_local std::shared_ptr<WorkCanceller> t_canceller;

}  // namespace

WorkCanceller::WorkCanceller() : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WorkCanceller::~WorkCanceller() {
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void WorkCanceller::Cancel() {
  std::lock_guard lock(m_gate);
  if (m_cancelled) return;
  m_cancelled = true;
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    // Only readability matters; a failed write leaves the flag, which every wait checks first.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
  }
}

bool WorkCanceller::Cancelled() const {
  std::lock_guard lock(m_gate);
  return m_cancelled;
}

// `change` must not call Cancel or Cancelled on this canceller: the mutex is held and not
// recursive.
bool WorkCanceller::RunUnlessCancelled(const std::function<void()>& change) {
  std::lock_guard lock(m_gate);
  if (m_cancelled) return false;
  change();
  return true;
}

CancelScope::CancelScope(std::shared_ptr<WorkCanceller> canceller)
    : m_previous(std::exchange(t_canceller, std::move(canceller))) {}

// Puts back the binding found at construction, so nested scopes must end in reverse order, on the
// thread that made them.
CancelScope::~CancelScope() { t_canceller = std::move(m_previous); }

WorkCanceller* ThreadCanceller() { return t_canceller.get(); }

bool ThreadCancelled() { return t_canceller && t_canceller->Cancelled(); }

bool PauseFor(std::int64_t ns) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(ns > 0 ? ns : 0);
  WorkCanceller* canceller = ThreadCanceller();
  // Each turn measures again from the fixed deadline, so a wait cut short by a signal is resumed
  // for the remainder only.
  for (;;) {
    if (canceller && canceller->Cancelled()) return false;
    const std::int64_t left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    // 2'500'000'000 ns becomes 2 s and 500'000'000 ns; the nanosecond part must stay below one
    // second.
    const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    if (canceller && canceller->WakeFd() >= 0) {
      pollfd wake{canceller->WakeFd(), POLLIN, 0};
      ::ppoll(&wake, 1, &wait, nullptr);
    } else {
      timespec rest = wait;
      ::nanosleep(&rest, &rest);
    }
  }
}

}  // namespace platform
