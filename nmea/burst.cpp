/*
 * Turns timed chunks of bytes into queued bursts. Add closes the old burst on a gap, opens one if
 * none is under way and cuts lines for EndLine to judge; Finish queues the burst for Next. Raw
 * times must not run backwards between calls.
 */
#include "nmea/burst.h"

namespace nmea {

BurstCollector::BurstCollector(std::int64_t listeningSinceRaw, std::int64_t quietGapNs)
    : m_quietGapNs(quietGapNs), m_lastByteRaw(listeningSinceRaw) {}

void BurstCollector::Add(std::string_view bytes, std::int64_t raw, const timespec& system) {
  if (bytes.empty()) return;
  // Before any byte, the gap counts from the start of listening: at 100 ms, bytes 40 ms in give
  // false, 100 ms in true.
  const bool afterGap = raw - m_lastByteRaw >= m_quietGapNs;
  if (afterGap) Finish();
  if (!m_current) {
    m_current = Burst{};
    m_current->firstByteRaw = raw;
    m_current->firstByteSystem = system;
    m_current->afterGap = afterGap;
  }
  m_lastByteRaw = raw;
  for (const char c : bytes) {
    if (c == '\n') {
      EndLine();
    } else if (m_line.size() > kMaxSentenceLength + kLineSlack) {
      m_lineTooLong = true;
    } else {
      m_line.push_back(c);
    }
  }
}

void BurstCollector::EndLine() {
  const std::string_view line = SentenceOfLine(m_line);
  if (!line.empty() || m_lineTooLong) {
    std::optional<Sentence> sentence;
    if (!m_lineTooLong) sentence = ParseSentence(line);
    // Counted apart from parsing: a recognised line that ParseSentence turns down raises both
    // counts.
    if (!m_lineTooLong && RecogniseSentence(line)) {
      ++m_current->checksummedLines;
    }
    if (sentence) {
      m_current->sentences.push_back(std::move(*sentence));
    } else {
      ++m_current->rejectedLines;
    }
  }
  m_line.clear();
  m_lineTooLong = false;
}

void BurstCollector::Quiet(std::int64_t raw) {
  if (m_current && raw - m_lastByteRaw >= m_quietGapNs) Finish();
}

std::optional<std::int64_t> BurstCollector::EndsAt() const {
  if (!m_current) return std::nullopt;
  return m_lastByteRaw + m_quietGapNs;
}

void BurstCollector::Finish() {
  if (!m_current) return;
  // A line without its LF when the line fell quiet was cut short.
  if (!m_line.empty()) {
    ++m_current->rejectedLines;
    m_line.clear();
    // Set only while m_line holds text, so no flag outlives this branch.
    m_lineTooLong = false;
  }
  m_finished.push_back(std::move(*m_current));
  // A moved-from optional stays engaged; without this, later bytes would join the old burst.
  m_current.reset();
}

std::optional<Burst> BurstCollector::Next() {
  if (m_finished.empty()) return std::nullopt;
  Burst burst = std::move(m_finished.front());
  m_finished.pop_front();
  return burst;
}

}  // namespace nmea
