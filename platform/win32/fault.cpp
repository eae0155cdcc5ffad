#include "win32/fault.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>

#include "win32/kernel_clock.h"

namespace platform::fault {
namespace {

struct Slot {
  DWORD error = 0;
  int skip = 0;
  int times = 0;
};

constexpr std::size_t kCalls = static_cast<std::size_t>(Call::FormatMessage) + 1;

struct Faults {
  std::mutex mutex;
  std::array<Slot, kCalls> slots{};
  std::atomic<bool> keepLineSettings{false};
  std::atomic<bool> outputHeld{false};
};

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSpin = 300'000;  // ns

struct ModemLines {
  std::mutex mutex;
  std::condition_variable changed;  // the plan changed, or a waiter is to stop
  bool simulated = false;
  DWORD initial = 0;
  std::vector<LineChange> changes;
  std::int64_t goneAt = kNever;
};

ModemLines& TheLines() {
  static ModemLines lines;
  return lines;
}

// The lines after the changes before `next`.
DWORD LinesBefore(const ModemLines& m, std::size_t next) {
  return next == 0 ? m.initial : m.changes[next - 1].lines;
}

Faults& TheFaults() {
  static Faults faults;
  return faults;
}

}  // namespace

void Inject(Call call, DWORD error, int skip, int times) {
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  faults.slots[static_cast<std::size_t>(call)] = Slot{error, skip, times};
}

void KeepLineSettings(bool on) { TheFaults().keepLineSettings = on; }

void HoldOutput() { TheFaults().outputHeld = true; }

int Pending(Call call) {
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  return faults.slots[static_cast<std::size_t>(call)].times;
}

void Clear() {
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  faults.slots.fill(Slot{});
  faults.keepLineSettings = false;
  faults.outputHeld = false;
  ModemLines& m = TheLines();
  {
    std::lock_guard lines(m.mutex);
    m.simulated = false;
    m.changes.clear();
    m.goneAt = kNever;
  }
  m.changed.notify_all();
}

void SimulateModemLines(DWORD lines) {
  ModemLines& m = TheLines();
  {
    std::lock_guard lock(m.mutex);
    m.simulated = true;
    m.initial = lines;
    m.changes.clear();
    m.goneAt = kNever;
  }
  m.changed.notify_all();
}

void PlanLineChanges(const std::vector<LineChange>& changes) {
  ModemLines& m = TheLines();
  {
    std::lock_guard lock(m.mutex);
    m.changes.insert(m.changes.end(), changes.begin(), changes.end());
  }
  m.changed.notify_all();
}

void ModemLinesGoneAt(std::int64_t raw) {
  ModemLines& m = TheLines();
  {
    std::lock_guard lock(m.mutex);
    m.goneAt = raw;
  }
  m.changed.notify_all();
}

bool ModemLinesSimulated() {
  ModemLines& m = TheLines();
  std::lock_guard lock(m.mutex);
  return m.simulated;
}

DWORD SimulatedLines(std::size_t* next) {
  ModemLines& m = TheLines();
  std::lock_guard lock(m.mutex);
  const std::int64_t now = platform::ReadRawClock();
  std::size_t i = 0;
  while (i < m.changes.size() && m.changes[i].raw <= now) ++i;
  if (next) *next = i;
  return LinesBefore(m, i);
}

LineWait WaitLineChange(std::size_t* next, DWORD* lines, const std::atomic<bool>& stop) {
  ModemLines& m = TheLines();
  std::unique_lock lock(m.mutex);
  for (;;) {
    if (stop) return LineWait::Stopped;
    if (!m.simulated) return LineWait::Gone;
    const std::int64_t now = platform::ReadRawClock();
    const std::int64_t due = *next < m.changes.size() ? m.changes[*next].raw : kNever;
    if (m.goneAt <= due && m.goneAt <= now) return LineWait::Gone;
    if (due <= now) {
      *lines = m.changes[*next].lines;
      ++*next;
      return LineWait::Changed;
    }
    const std::int64_t until = std::min(due, m.goneAt);
    if (until == kNever) {
      m.changed.wait(lock);
    } else if (until - now < kSpin) {
      // A real line changes at its moment and the kernel wakes the waiter at
      // once; a timer's wake-up would add its own lateness to the stamp the
      // layer takes. The last stretch is spun, with the plan unlocked.
      lock.unlock();
      while (platform::ReadRawClock() < until && !stop) {
      }
      lock.lock();
    } else {
      const std::int64_t early = until - kSpin;
      // The steady clock runs at the raw clock's rate but for a time service's
      // slight correction: a wait of a second ends within microseconds of its
      // moment, and the loop looks again.
      m.changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::nanoseconds(early - now));
    }
  }
}

void WakeLineWaiters() {
  ModemLines& m = TheLines();
  { std::lock_guard lock(m.mutex); }  // a waiter between its check of `stop` and its wait sees it
  m.changed.notify_all();
}

bool Take(Call call, DWORD* error) {
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  Slot& slot = faults.slots[static_cast<std::size_t>(call)];
  if (slot.times <= 0) return false;
  if (slot.skip > 0) {
    --slot.skip;
    return false;
  }
  --slot.times;
  if (error) *error = slot.error;
  return true;
}

bool LineSettingsKept() { return TheFaults().keepLineSettings; }

bool OutputHeld() { return TheFaults().outputHeld; }

void OutputDiscarded() { TheFaults().outputHeld = false; }

}  // namespace platform::fault
