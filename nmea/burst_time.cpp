/*
 * Reduces a burst's sentences to one UTC moment, or to the reason there is none. A first pass
 * looks for a timed sentence with a fix; a second gathers time and date, stopping at the first
 * contradiction. The checks after it run in order, so the earliest to fail decides the verdict.
 */
#include "nmea/burst_time.h"

#include <optional>

#include "nmea/civil_date.h"

namespace nmea {

BurstTime TimeOfBurst(const std::vector<Sentence>& sentences, std::int64_t earliestDay) {
  BurstTime result;
  bool anyTime = false;
  bool fix = false;
  for (const Sentence& s : sentences) {
    if (s.type == SentenceType::Other || !s.msOfDay) continue;
    anyTime = true;
    fix = fix || s.fix;
  }
  if (!anyTime) return result;
  if (!fix) {
    result.verdict = BurstVerdict::NoFix;
    return result;
  }

  std::optional<std::int64_t> msOfDay;
  std::optional<CivilDate> date;
  for (const Sentence& s : sentences) {
    const bool counts = s.fix || s.type == SentenceType::ZDA;
    if (!counts || !s.msOfDay) continue;
    if (msOfDay && *msOfDay != *s.msOfDay) {
      result.verdict = BurstVerdict::Disagree;
      return result;
    }
    msOfDay = s.msOfDay;
    if (s.date) {
      if (date && !(*date == *s.date)) {
        result.verdict = BurstVerdict::Disagree;
        return result;
      }
      date = s.date;
    }
  }
  if (!date) {
    result.verdict = BurstVerdict::NoDate;
    return result;
  }
  // A date is taken only from a sentence with a time, so msOfDay is set here.
  if (*msOfDay >= kMsPerDay) {
    result.verdict = BurstVerdict::LeapSecond;
    return result;
  }
  // Tested on the uncorrected day: the correction below only moves dates forward and would leave
  // one that is too late unchanged.
  if (!InDateWindow(DaysFromCivil(*date), earliestDay)) {
    result.verdict = BurstVerdict::OutOfRange;
    return result;
  }
  const std::int64_t day = CorrectWeekRollover(DaysFromCivil(*date), earliestDay, result.rolloverSteps);
  result.utcMs = day * kMsPerDay + *msOfDay;
  result.verdict = BurstVerdict::Good;
  return result;
}

}  // namespace nmea
