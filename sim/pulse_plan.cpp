#include "sim/pulse_plan.h"

#include <cstdint>
#include <ctime>
#include <vector>

#include "win32/fault.h"
#include "win32/kernel_clock.h"
#include "win32/modem_events.h"

namespace sim {

void PlanPulses(std::chrono::milliseconds offset, int seconds, PulseShape shape) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  // The computer's clock and the raw clock read together; over the seconds
  // planned the two run at the same rate but for a crystal's few ppm.
  const std::int64_t rawBefore = platform::ReadRawClock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t rawAfter = platform::ReadRawClock();
  const std::int64_t raw = rawBefore + (rawAfter - rawBefore) / 2;
  const std::int64_t receiverNs = std::int64_t{now.tv_sec} * kSecond + now.tv_nsec +
                                  std::chrono::nanoseconds(offset).count();
  // The receiver's next second, in raw time.
  const std::int64_t first = raw + (kSecond - receiverNs % kSecond) + std::chrono::nanoseconds(shape.late).count();
  const std::int64_t width = std::chrono::nanoseconds(shape.width).count();
  const DWORD idle = shape.inverted ? MS_RLSD_ON : 0;
  const DWORD pulse = shape.inverted ? 0 : MS_RLSD_ON;
  std::vector<platform::fault::LineChange> changes;
  for (int i = 0; i < seconds; ++i) {
    changes.push_back({first + i * kSecond, pulse});
    changes.push_back({first + i * kSecond + width, idle});
  }
  platform::fault::SimulateModemLines(idle);
  platform::fault::PlanLineChanges(changes);
}

}  // namespace sim
