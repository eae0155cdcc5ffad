/*
 * Passes a line through the nmea functions that extract and recognise a sentence, keeping its two
 * names.
 */
#include "clocklink/nmea_line.h"

#include <utility>

#include "nmea/sentence.h"

std::optional<NmeaLineId> RecogniseNmeaLine(std::string_view line) {
  std::optional<nmea::SentenceName> name = nmea::RecogniseSentence(nmea::SentenceOfLine(line));
  if (!name) return std::nullopt;
  return NmeaLineId{std::move(name->talker), std::move(name->sentence)};
}
