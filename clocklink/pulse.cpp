#include "clocklink/pulse.h"

namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
}

CPulseTracker::CPulseTracker(std::int64_t jitterNs, std::int64_t rateErrorPpm, int maxGapSeconds)
    : m_jitter(jitterNs), m_rateError(rateErrorPpm), m_maxGap(maxGapSeconds) {}

bool CPulseTracker::WholeSecondsAfter(std::int64_t earlier, std::int64_t edge) const {
  const std::int64_t gap = edge - earlier;
  if (gap <= 0) return false;
  const std::int64_t seconds = (gap + kSecond / 2) / kSecond;
  if (seconds < 1 || seconds > m_maxGap) return false;
  const std::int64_t off = gap - seconds * kSecond;
  const std::int64_t bound = m_jitter + seconds * m_rateError * 1000;  // ppm of a second in ns
  return off >= -bound && off <= bound;
}

CPulseTracker::Verdict CPulseTracker::Add(std::int64_t edgeRaw) {
  if (edgeRaw == m_last || edgeRaw == m_candidate) return Verdict::Duplicate;
  const bool held = m_last || m_candidate;
  // The pulse goes on from the last accepted edge, or has moved to where the
  // last rejected one was (a receiver that has just locked, or a glitch that
  // came first).
  if ((m_last && WholeSecondsAfter(*m_last, edgeRaw)) ||
      (m_candidate && WholeSecondsAfter(*m_candidate, edgeRaw))) {
    m_last = edgeRaw;
    m_candidate.reset();
    m_second = edgeRaw;
    return Verdict::Accepted;
  }
  if (!held) {
    m_last = edgeRaw;  // the reference for the next, though not a second yet
    return Verdict::First;
  }
  m_candidate = edgeRaw;
  return Verdict::Rejected;
}
