/*
 * Converts between calendar dates and day counts since 1970, and fits a receiver's day to the
 * build date. Both conversions start the year in March, so that a leap day falls at its end and
 * one formula gives the month starts. Correction returns a day past the window unchanged, so a
 * caller has to test the window as well.
 */
#include "nmea/civil_date.h"

#include "nmea/build_date.h"

namespace nmea {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool IsValidDate(const CivilDate& date) {
  // The month is checked before DaysInMonth runs, which indexes its table with month - 1.
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

// The proleptic Gregorian count, by whole 400-year eras from 0000-03-01.
std::int64_t DaysFromCivil(const CivilDate& date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so a negative year is shifted first to round down: -1 gives
  // -400 / 400 = -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t monthFromMarch = (date.month + 9) % 12;
  // The first term is the days before the month, counted from March: for April, (153 + 2) / 5 =
  // 31.
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + date.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return CivilDate{year, month, day};
}

CivilDate BuildDate() { return CivilDate{kBuildYear, kBuildMonth, kBuildDay}; }

bool InDateWindow(std::int64_t day, std::int64_t earliest) {
  return day >= kGpsEpochDay && day < earliest + kWeekRolloverDays;
}

std::int64_t CorrectWeekRollover(std::int64_t day, std::int64_t earliest, int& steps) {
  steps = 0;
  if (day >= earliest) return day;
  const std::int64_t behind = earliest - day;
  // Rounds up to whole steps: 1 day behind gives 7168 / 7168 = 1, and 7169 behind gives 14336 /
  // 7168 = 2.
  steps = static_cast<int>((behind + kWeekRolloverDays - 1) / kWeekRolloverDays);
  return day + steps * kWeekRolloverDays;
}

}  // namespace nmea
