/*
 * Builds one burst of NMEA sentences for a given moment. Faults that move the clock time are
 * applied to the milliseconds first; the result is then split once into time and date text, which
 * the burst's sentences share. Position and status fields follow the fix, and one helper gives
 * each sentence its checksum and line end.
 */
#include "sim/nmea_burst_text.h"

#include <cstdio>

#include "nmea/civil_date.h"
#include "nmea/sentence.h"

namespace sim {
namespace {

struct Stamp {
  char time[32];     // hhmmss.00
  char rmcDate[32];  // ddmmyy
  char zdaDate[32];  // dd,mm,yyyy
};

Stamp StampOf(std::int64_t utcMs, bool weekRollover, int yearsAhead) {
  // Rounds down, also before 1970, so the rest is never negative: -1 ms gives second -1 and 99
  // hundredths.
  const std::int64_t utcSecond = utcMs >= 0 ? utcMs / 1000 : -((-utcMs + 999) / 1000);
  const int centiseconds = static_cast<int>((utcMs - utcSecond * 1000) / 10);
  std::int64_t day = utcSecond >= 0 ? utcSecond / 86400 : -((-utcSecond + 86399) / 86400);
  const std::int64_t secondOfDay = utcSecond - day * 86400;
  // Taken off after the time of day is worked out, so only the date moves.
  if (weekRollover) day -= nmea::kWeekRolloverDays;
  nmea::CivilDate date = nmea::CivilFromDays(day);
  date.year += yearsAhead;
  if (!nmea::IsValidDate(date)) date.day = 28;  // 29 February in a year without it
  Stamp s{};
  std::snprintf(s.time, sizeof s.time, "%02d%02d%02d.%02d", static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60), centiseconds);
  std::snprintf(s.rmcDate, sizeof s.rmcDate, "%02d%02d%02d", date.day % 100, date.month % 100,
                date.year % 100);
  std::snprintf(s.zdaDate, sizeof s.zdaDate, "%02d,%02d,%04d", date.day % 100, date.month % 100,
                date.year % 10000);
  return s;
}

// The changed character stays a hex digit, so only the checksum's value is wrong, not the
// sentence's shape: 9 goes to A, and F back to E. CR LF must come last, as the change is made to
// the line's final character.
std::string Sentence(const std::string& body, bool badChecksum) {
  std::string line = nmea::WithChecksum(body);
  if (badChecksum) {
    char& last = line.back();
    last = last == '0' ? '1' : last == 'F' ? 'E' : static_cast<char>(last == '9' ? 'A' : last + 1);
  }
  return line + "\r\n";
}

}  // namespace

std::string NmeaBurstText(SentenceMix mix, std::int64_t utcSecond, const BurstFaults& faults) {
  return NmeaBurstTextAt(mix, utcSecond * 1000, faults);
}

std::string NmeaBurstTextAt(SentenceMix mix, std::int64_t utcMs, const BurstFaults& faults) {
  // Taken before any shift, so the hour faults match the second asked for, not the one the burst
  // will name.
  const std::int64_t second = utcMs >= 0 ? utcMs / 1000 : -((-utcMs + 999) / 1000);
  if (faults.hourOffEvery > 0 && second % faults.hourOffEvery == 0) utcMs += 3'600'000;
  if (faults.hourOffAt != 0 && second == faults.hourOffAt) utcMs += 3'600'000;
  // Drops the seconds past the hour but keeps the fraction: 7325.4 s becomes 7200.4 s. An hour
  // added above survives, as whole hours don't change the part dropped.
  if (faults.frozen) utcMs -= second % 3600 * 1000;
  const Stamp s = StampOf(utcMs, faults.weekRollover, faults.yearsAhead);
  const std::string time = s.time;
  const bool fix = !faults.noFix;
  // Without a fix the three commas still make four empty fields, so the fields after them keep
  // their places.
  const std::string position = fix ? "5230.12345,N,01322.54321,E" : ",,,";
  const bool bad = faults.badChecksums;
  std::string out;
  switch (mix) {
    case SentenceMix::MultiGnss:
      out += Sentence("$GNRMC," + time + (fix ? ",A," : ",V,") + position + ",0.011,," + s.rmcDate +
                          (fix ? ",,,A,V" : ",,,N,V"), bad);
      out += Sentence(fix ? "$GNVTG,,T,,M,0.011,N,0.020,K,A" : "$GNVTG,,,,,,,,,N", bad);
      out += Sentence("$GNGGA," + time + "," + position + (fix ? ",1,12,0.62,41.2,M,44.9,M,," : ",0,00,99.99,,,,,,"),
                      bad);
      out += Sentence(fix ? "$GNGSA,A,3,02,05,13,15,18,20,,,,,,,1.12,0.62,0.93,1" : "$GNGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99,1",
                      bad);
      // The satellites in view don't depend on the fix, so these lines stay the same without one.
      out += Sentence("$GPGSV,2,1,07,02,45,067,42,05,62,274,45,13,33,186,40,15,21,135,38,1", bad);
      out += Sentence("$GPGSV,2,2,07,18,12,043,33,20,51,110,44,29,08,321,,1", bad);
      out += Sentence("$GLGSV,1,1,03,65,38,240,36,72,25,302,31,88,14,075,,1", bad);
      out += Sentence("$GNGLL," + (fix ? std::string("5230.12345,N,01322.54321,E,") : std::string(",,,,")) + time +
                          (fix ? ",A,A" : ",V,N"),
                      bad);
      break;
    case SentenceMix::OlderGp:
      // The first six characters are hhmmss: this mix names whole seconds, so bursts within one
      // second carry the same time.
      out += Sentence("$GPGGA," + std::string(s.time, 6) + "," + position +
                          (fix ? ",1,08,0.9,41.2,M,44.9,M,," : ",0,00,,,M,,M,,"),
                      bad);
      out += Sentence(fix ? "$GPGSA,A,3,02,05,13,15,18,20,,,,,,,1.5,0.9,1.2" : "$GPGSA,A,1,,,,,,,,,,,,,,,", bad);
      out += Sentence("$GPGSV,2,1,07,02,45,067,42,05,62,274,45,13,33,186,40,15,21,135,38", bad);
      out += Sentence("$GPGSV,2,2,07,18,12,043,33,20,51,110,44,29,08,321,", bad);
      out += Sentence("$GPRMC," + std::string(s.time, 6) + (fix ? ",A," : ",V,") + position + ",0.0,0.0," +
                          s.rmcDate + ",,",
                      bad);
      break;
    case SentenceMix::Timing:
      out += Sentence("$GPGGA," + time + "," + position + (fix ? ",2,10,0.8,41.2,M,44.9,M,," : ",0,00,,,M,,M,,"), bad);
      out += Sentence("$GPZDA," + time + "," + s.zdaDate + ",00,00", bad);
      break;
  }
  return out;
}

}  // namespace sim
