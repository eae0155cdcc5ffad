// The system time record and a point in time, to the millisecond, both ways.
#pragma once

#include <chrono>

#include "win32/systime.h"

using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

TimePoint ToTimePoint(const SYSTEMTIME& t);
SYSTEMTIME FromTimePoint(TimePoint when);
