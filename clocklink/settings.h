// Pauses and time-outs in milliseconds, from the profile's [Communication] section.
#pragma once

#include "win32/types.h"

// The entry's value; its default when there is no profile, when the entry is
// missing or empty, and when the value is negative: taken as unsigned, -1
// would be a wait of seven weeks on the program's only thread. A large value
// the profile can hold is kept as it is.
DWORD MillisecondsSetting(const char* entry, int defaultValue);
