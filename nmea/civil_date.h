// Calendar dates as days since 1970-01-01, and the receiver's date checked
// against the day the program was built.
#pragma once

#include <cstdint>

#include "nmea/sentence.h"

namespace nmea {

// 1024 weeks: how far back a receiver with the week-number fault puts the
// date (its ten-bit GPS week count has wrapped and it took the earlier era).
inline constexpr std::int64_t kWeekRolloverDays = 1024 * 7;

bool IsValidDate(const CivilDate& date);
std::int64_t DaysFromCivil(const CivilDate& date);
CivilDate CivilFromDays(std::int64_t days);

// The day the program was built (see build_date.h).
CivilDate BuildDate();

// 1980-01-06, the day GPS counts its weeks from: no date a receiver's week
// count can give lies before it.
inline constexpr std::int64_t kGpsEpochDay = 3657;

// Whether a receiver's day (days since 1970) may be believed at all, with
// `earliest` the build date: within the 1024 weeks from it (what the week
// count can tell apart), or a whole number of 1024-week steps behind that
// (the week-number fault), never before the GPS epoch. A date after the
// window is refused, never moved back into it.
bool InDateWindow(std::int64_t day, std::int64_t earliest);

// A receiver's day moved forward by whole 1024-week steps until it is not
// before `earliest` (the build date): no true date lies before it. `steps`
// says how many were taken (0 for a sound receiver).
std::int64_t CorrectWeekRollover(std::int64_t day, std::int64_t earliest, int& steps);

}  // namespace nmea
