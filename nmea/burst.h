// A receiver's burst: the sentences it sends for one second, stamped by the
// arrival of the burst's first byte.
//
// The bytes are cut into bursts by the line's quiet gaps. Only a burst whose
// first byte followed a full gap of silence, heard by us, has a true stamp:
// one that was already under way when we began listening (the port was opened
// in its middle) is marked so and never timed. Lines are cut at LF (a CR
// before it dropped); one longer than a sentence can be is thrown away whole,
// up to its LF, so no part of it passes for a sentence.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nmea/sentence.h"

namespace nmea {

// Longer than any pause between the sentences of one burst that receivers
// make, and far shorter than the silence between bursts.
inline constexpr std::int64_t kQuietGapNs = 100'000'000;

struct Burst {
  std::int64_t firstByteRaw = 0;  // CLOCK_MONOTONIC_RAW when its first byte was read
  timespec firstByteSystem{};     // the computer's clock at that moment
  bool afterGap = false;          // false: it was under way when listening began
  std::vector<Sentence> sentences;
  int checksummedLines = 0;       // lines that were sentences by their form and checksum
  int rejectedLines = 0;          // lines that were not (cut, too long, bad checksum)
};

class BurstCollector {
 public:
  // Listening starts at `listeningSinceRaw`: a burst needs a full gap of
  // silence after it to count as begun.
  explicit BurstCollector(std::int64_t listeningSinceRaw, std::int64_t quietGapNs = kQuietGapNs);

  // Bytes read at `raw`, when the computer's clock read `system`.
  void Add(std::string_view bytes, std::int64_t raw, const timespec& system);
  // Nothing more arrived up to `raw`: a burst quiet for the gap is over.
  void Quiet(std::int64_t raw);
  // When the burst under way is over unless more bytes come; empty when none is.
  std::optional<std::int64_t> EndsAt() const;
  // The bursts that are over, oldest first.
  std::optional<Burst> Next();

 private:
  void EndLine();
  void Finish();

  std::int64_t m_quietGapNs;
  std::int64_t m_lastByteRaw;
  std::optional<Burst> m_current;
  std::string m_line;
  bool m_lineTooLong = false;
  std::deque<Burst> m_finished;
};

}  // namespace nmea
