#include "clocklink/pulse.h"

#include <algorithm>

#include "win32/modem_events.h"

namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
// A pulse is high (or low) for a tenth of a second to a few tenths on the
// receivers that have one: its two edges are closer than this, while the
// trailing edge and the next pulse's leading one are further apart.
constexpr std::int64_t kLongestPulse = kSecond / 2;
// Trusted edges kept: more than a reading's bursts.
constexpr std::size_t kSecondsKept = 16;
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
    m_from = m_last && WholeSecondsAfter(*m_last, edgeRaw) ? *m_last : *m_candidate;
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

bool CCarrierPulse::Watch(HANDLE port) {
  if (!SetCommMask(port, EV_RLSD)) return false;
  m_port = port;
  return true;
}

void CCarrierPulse::Look() {
  COMMEDGETIMES times{};
  if (m_port == nullptr || !GetCommEdgeTimes(m_port, &times)) return;
  const bool newOn = times.RlsdOnCount != m_onCount;
  const bool newOff = times.RlsdOffCount != m_offCount;
  m_onCount = times.RlsdOnCount;
  m_offCount = times.RlsdOffCount;
  m_on = times.RlsdOn;
  m_off = times.RlsdOff;
  m_seen = m_seen || newOn || newOff;
  if (!m_leadingIsOn && m_on != 0 && m_off != 0) {
    if (m_on < m_off && m_off - m_on < kLongestPulse) m_leadingIsOn = true;
    if (m_off < m_on && m_on - m_off < kLongestPulse) m_leadingIsOn = false;
    // The pulse's leading edge may have come before its shape was known.
    if (m_leadingIsOn) {
      Leading(*m_leadingIsOn ? m_on : m_off);
      return;
    }
  }
  if (!m_leadingIsOn) return;
  if (*m_leadingIsOn ? newOn : newOff) Leading(*m_leadingIsOn ? m_on : m_off);
}

void CCarrierPulse::Leading(std::int64_t edge) {
  if (m_tracker.Add(edge) != CPulseTracker::Verdict::Accepted) return;
  const std::int64_t from = *m_tracker.CountedFrom();
  if (m_seconds.empty() || m_seconds.back() < from) m_seconds.push_back(from);
  m_seconds.push_back(edge);
  if (m_seconds.size() > kSecondsKept) {
    m_seconds.erase(m_seconds.begin(), m_seconds.end() - static_cast<std::ptrdiff_t>(kSecondsKept));
  }
}

std::optional<std::int64_t> CCarrierPulse::SecondBefore(std::int64_t firstByteRaw) const {
  const auto after = std::lower_bound(m_seconds.begin(), m_seconds.end(), firstByteRaw);
  if (after == m_seconds.begin()) return std::nullopt;
  const std::int64_t edge = *(after - 1);
  if (firstByteRaw - edge >= kSecond) return std::nullopt;
  return edge;
}
