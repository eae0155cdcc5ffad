#include "sim/computer_clock.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// The kernel slews a one-shot offset at 500 ppm: half a millisecond a second.
constexpr double kSlewMsPerS = 0.5;
// The random walk moves in steps of at most this long, so that a stretch of
// a week does not take one draw for the whole of it.
constexpr double kWalkStepS = 60;

}  // namespace

ComputerClock::ComputerClock(const ComputerClockModel& model, std::uint64_t seed)
    : m_model(model), m_random(seed), m_errorMs(model.initialErrorMs), m_driftPpm(model.driftPpm),
      m_frequencyPpm(model.frequencyPpm) {}

void ComputerClock::Advance(double seconds) {
  while (seconds > 0) {
    double stretch = std::min(seconds, kWalkStepS);
    const bool stepDue = !m_stepped && m_model.stepAtS >= 0 && m_nowS + stretch >= m_model.stepAtS;
    if (stepDue) stretch = std::max(0.0, m_model.stepAtS - m_nowS);
    Run(stretch);
    seconds -= stretch;
    if (stepDue) {
      m_driftPpm += m_model.stepPpm;
      m_stepped = true;
    }
  }
}

void ComputerClock::Run(double seconds) {
  // Its own rate and the held frequency, as ms gained per s.
  m_errorMs += (m_driftPpm + m_frequencyPpm) * 1e-3 * seconds;
  const double slewed = std::min(std::fabs(m_slewLeftMs), kSlewMsPerS * seconds);
  const double signedSlew = std::copysign(slewed, m_slewLeftMs);
  m_errorMs += signedSlew;
  m_slewLeftMs -= signedSlew;
  if (m_model.walkPpmPerDay > 0 && seconds > 0) {
    std::normal_distribution<double> walk(0, m_model.walkPpmPerDay * std::sqrt(seconds / 86'400));
    m_driftPpm += walk(m_random);
  }
  m_nowS += seconds;
}

void ComputerClock::Step(double ms) { m_errorMs += ms; }

void ComputerClock::Slew(double ms) { m_slewLeftMs = ms; }

}  // namespace sim
