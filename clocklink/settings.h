// What the runs read from the profile, afresh at each run.
#pragma once

#include "win32/types.h"

// A pause or time-out in milliseconds from [Communication]: the entry's value;
// its default when there is no profile, when the entry is missing or empty,
// and when the value is negative: taken as unsigned, -1 would be a wait of
// seven weeks on the program's only thread. A large value the profile can hold
// is kept as it is.
DWORD MillisecondsSetting(const char* entry, int defaultValue);

// [Update] Precise: true only for 1. Missing, 0, any other number or text:
// the whole-second run, as before the setting existed.
bool PreciseSetting();
