// A pulse per second's leading edges, as the layer stamps them on the raw
// monotonic clock, turned into "a second began at raw time T". An edge counts
// once it comes a whole number of seconds after an edge before it, within the
// jitter bound and the raw clock's own rate error: a glitch on the line, or a
// receiver that has not locked, is rejected. Platform-independent.
#pragma once

#include <cstdint>
#include <optional>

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

 private:
  bool WholeSecondsAfter(std::int64_t earlier, std::int64_t edge) const;

  std::int64_t m_jitter;
  std::int64_t m_rateError;
  int m_maxGap;
  std::optional<std::int64_t> m_last;       // the last accepted edge, or the first seen
  std::optional<std::int64_t> m_candidate;  // the last edge not (yet) accepted
  std::optional<std::int64_t> m_second;
};
