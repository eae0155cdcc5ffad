// The rows of the table of kinds, each defined beside its driver.
#pragma once

#include "clocklink/clock_source.h"

extern const SourceKind kGpsdSourceKind;  // gpsd_source.cpp: gpsd, over its socket
extern const SourceKind kPortSourceKind;  // port_source.cpp: a serial port's command clock or receiver
