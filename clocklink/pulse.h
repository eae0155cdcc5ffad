// A pulse per second's leading edges, as the layer stamps them on the raw
// monotonic clock, turned into "a second began at raw time T". An edge counts
// once it comes a whole number of seconds after an edge before it, within the
// jitter bound and the raw clock's own rate error: a glitch on the line, or a
// receiver that has not locked, is rejected.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nmea/receiver.h"
#include "win32/types.h"

class CPulseTracker {
 public:
  enum class Verdict {
    First,      // nothing to compare with yet: held
    Accepted,   // a whole number of seconds after the edge it follows
    Rejected,   // not: held in case the pulse itself has moved
    Duplicate,  // the same stamp again (read twice)
  };

  // `jitterNs`: how far an edge may stray from its whole second; `rateErrorPpm`:
  // how fast or slow the raw clock may run (a computer's crystal), which adds
  // its error for every second between two edges; an edge more than
  // `maxGapSeconds` after the last one starts afresh.
  explicit CPulseTracker(std::int64_t jitterNs = 1'000'000, std::int64_t rateErrorPpm = 500,
                         int maxGapSeconds = 60);

  Verdict Add(std::int64_t edgeRaw);
  // When the last accepted second began; empty until an edge was accepted.
  std::optional<std::int64_t> SecondStart() const { return m_second; }
  // The edge the last accepted one came whole seconds after: a second's start
  // too, now that the pulse has shown itself steady.
  std::optional<std::int64_t> CountedFrom() const { return m_from; }

 private:
  bool WholeSecondsAfter(std::int64_t earlier, std::int64_t edge) const;

  std::int64_t m_jitter;
  std::int64_t m_rateError;
  int m_maxGap;
  std::optional<std::int64_t> m_last;       // the last accepted edge, or the first seen
  std::optional<std::int64_t> m_candidate;  // the last edge not (yet) accepted
  std::optional<std::int64_t> m_second;
  std::optional<std::int64_t> m_from;
};

// The pulse on a port's carrier-detect line, as the layer stamps its edges
// (SetCommMask with EV_RLSD, GetCommEdgeTimes). Its leading edge is the one a
// short pulse begins with: the line's rising edge on most receivers, its
// falling edge on those that invert it; which of the two is found from the
// first pulse seen whole, both its edges less than half a second apart.
class CCarrierPulse : public nmea::PulseSource {
 public:
  // Starts watching the line; false (and nothing watched) where the port has
  // no modem lines, as a pseudo-terminal or many USB receivers have none.
  bool Watch(HANDLE port);

  void Look() override;
  bool Seen() const override { return m_seen; }
  std::optional<std::int64_t> SecondBefore(std::int64_t firstByteRaw) const override;

 private:
  void Leading(std::int64_t edge);

  HANDLE m_port = nullptr;
  DWORD m_onCount = 0;
  DWORD m_offCount = 0;
  std::int64_t m_on = 0;   // the last stamps, 0 for none
  std::int64_t m_off = 0;
  std::optional<bool> m_leadingIsOn;
  bool m_seen = false;
  CPulseTracker m_tracker;
  std::vector<std::int64_t> m_seconds;  // trusted leading edges, oldest first
};
