#include "win32/fault.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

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
