// A pulse per second's leading edges, as the layer stamps them on the raw
// monotonic clock, turned into "a second began at raw time T". An edge counts
// once it comes a whole number of seconds after an edge before it, within the
// jitter bound and the raw clock's own rate error: a glitch on the line, or a
// receiver that has not locked, is rejected.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clocklink/clock_kind.h"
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

// How far a pulse's edge may lie from where the receiver's sentences put the
// start of the second (a burst's first byte less [Clock] NmeaDelay) and still
// be taken for it. Beyond it the pulse and the sentences disagree, and the
// sentences alone are used: a pulse cannot say which second it marks, so one
// that does not agree with them could only make the reading wrong.
inline constexpr std::int64_t kPulseAgreementNs = 100'000'000;

// The pulse on a port's carrier-detect line, as the layer stamps its edges
// (SetCommMask with EV_RLSD, GetCommEdgeTimes). Both kinds of edge are
// followed, each for whether it keeps whole seconds. Which of them marks the
// second is not guessed from how long the line stays on: receivers give
// pulses from a millisecond to most of a second wide, either way up. It is
// the edge that precedes the burst by about the receiver's delay, as the
// burst's first byte less NmeaDelay puts it, within kPulseAgreementNs. Where
// both kinds of edge lie that close (a pulse or a gap narrower than twice
// the window), the earlier is taken, as it begins a narrow pulse; a receiver
// set to pulses wider than most of a second names its edge in the profile.
class CCarrierPulse : public nmea::PulseSource {
 public:
  explicit CCarrierPulse(std::int64_t delayNs = 0, PulseEdge edge = PulseEdge::Either);

  // Starts watching the line; false (and nothing watched) where the port has
  // no modem lines, as a pseudo-terminal or many USB receivers have none.
  bool Watch(HANDLE port);

  void Look() override;
  bool Seen() const override { return m_seen; }
  bool Steady() const override;
  std::optional<std::int64_t> SecondBefore(std::int64_t firstByteRaw) const override;

 private:
  // One kind of edge: those whole seconds apart, oldest first.
  struct Edges {
    CPulseTracker tracker;
    std::vector<std::int64_t> seconds;
    void Add(std::int64_t edge);
  };

  std::int64_t m_delay;
  PulseEdge m_edge;
  HANDLE m_port = nullptr;
  DWORD m_onCount = 0;
  DWORD m_offCount = 0;
  bool m_seen = false;
  Edges m_on;
  Edges m_off;
};
