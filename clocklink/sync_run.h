// One synchronisation run: read the GPS clock's time of day and set the
// computer's clock from it.
#pragma once

#include "framework/cstring.h"
#include "win32/systime.h"

class CCommPort;

// Opens `port`, talks to the clock, sets the system time, closes the port.
// True when the system time was set; `status` is the success text or the
// failing step's message.
bool SyncClock(CCommPort& commPort, const CString& port, CString& status);

// What a run would set, without setting it: used by horalink-sync --query.
// True when a time was read; `when` is the time the run would set.
bool QueryClock(CCommPort& commPort, const CString& port, SYSTEMTIME& when, CString& status);
