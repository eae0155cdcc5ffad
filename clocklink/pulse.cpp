#include "clocklink/pulse.h"

#include <algorithm>

#include "win32/modem_events.h"

namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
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

CCarrierPulse::CCarrierPulse(std::int64_t delayNs, PulseEdge edge) : m_delay(delayNs), m_edge(edge) {}

bool CCarrierPulse::Watch(HANDLE port) {
  if (!SetCommMask(port, EV_RLSD)) return false;
  m_port = port;
  return true;
}

void CCarrierPulse::Look() {
  COMMEDGETIMES times{};
  if (m_port == nullptr || !GetCommEdgeTimes(m_port, &times)) return;
  const bool newOn = times.RlsdOnCount != m_onCount && times.RlsdOn != 0;
  const bool newOff = times.RlsdOffCount != m_offCount && times.RlsdOff != 0;
  m_onCount = times.RlsdOnCount;
  m_offCount = times.RlsdOffCount;
  m_seen = m_seen || newOn || newOff;
  if (newOn) m_on.Add(times.RlsdOn);
  if (newOff) m_off.Add(times.RlsdOff);
}

void CCarrierPulse::Edges::Add(std::int64_t edge) {
  if (tracker.Add(edge) != CPulseTracker::Verdict::Accepted) return;
  const std::int64_t from = *tracker.CountedFrom();
  if (seconds.empty() || seconds.back() < from) seconds.push_back(from);
  seconds.push_back(edge);
  if (seconds.size() > kSecondsKept) {
    seconds.erase(seconds.begin(), seconds.end() - static_cast<std::ptrdiff_t>(kSecondsKept));
  }
}

bool CCarrierPulse::Steady() const {
  // Every pulse has both kinds of edge: until both have kept whole seconds,
  // the one found may be only the one that came first since the watch began.
  const bool on = !m_on.seconds.empty();
  const bool off = !m_off.seconds.empty();
  switch (m_edge) {
    case PulseEdge::Rising:
      return on;
    case PulseEdge::Falling:
      return off;
    case PulseEdge::Either:
      break;
  }
  return on && off;
}

std::optional<std::int64_t> CCarrierPulse::SecondBefore(std::int64_t firstByteRaw) const {
  if (!Steady()) return std::nullopt;
  // Of one kind of edge, the one nearest where the burst puts the second.
  auto nearest = [&](const std::vector<std::int64_t>& edges) {
    std::optional<std::int64_t> best;
    std::int64_t bestMiss = 0;
    for (const std::int64_t edge : edges) {
      if (edge >= firstByteRaw) break;
      const std::int64_t lead = firstByteRaw - edge;
      const std::int64_t miss = lead > m_delay ? lead - m_delay : m_delay - lead;
      if (miss > kPulseAgreementNs || (best && miss >= bestMiss)) continue;
      best = edge;
      bestMiss = miss;
    }
    return best;
  };
  const std::optional<std::int64_t> on = m_edge != PulseEdge::Falling ? nearest(m_on.seconds) : std::nullopt;
  const std::optional<std::int64_t> off = m_edge != PulseEdge::Rising ? nearest(m_off.seconds) : std::nullopt;
  if (!on || !off) return on ? on : off;
  // Both kinds agree: the line stays in one state for less than twice the
  // window between them, and the burst comes after both. That short state is
  // the pulse on all but receivers set to pulses wider than most of a
  // second (which can name their edge): the earlier edge begins it.
  return std::min(*on, *off);
}
