#include "clocklink/time_service.h"

#include "win32/kernel_clock.h"

bool OtherTimeServiceKeepsClock() { return platform::ClockKeptByTimeService(); }
