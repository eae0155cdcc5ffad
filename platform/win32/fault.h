// Fault seam: makes chosen layer calls fail as a device or the system could,
// for failures that a pseudo-terminal cannot produce. Process-wide; tests only.
#pragma once

#include "win32/types.h"

namespace platform::fault {

enum class Call {
  CreateFile,
  BuildCommDCB,
  GetCommState,
  SetCommState,
  SetCommTimeouts,
  SetupComm,
  PurgeComm,
  FlushFileBuffers,
  SetCommBreak,
  ClearCommBreak,
  CreateEvent,
  ReadFile,     // the start of a read is refused with `error`
  WriteFile,    // the start of a write is refused with `error` (0, 2, 997: left under way, never ends)
  WaitForSingleObject,  // gives WAIT_FAILED with `error`
  GetOverlappedResult,
  FormatMessage,        // gives no text
};

// The next `times` calls after `skip` untouched ones fail with `error`.
void Inject(Call call, DWORD error, int skip = 0, int times = 1);

// Line settings kept as last set, as a real UART would, where a pseudo-terminal
// drops parity and character size.
void KeepLineSettings(bool on);

// What a port has queued for sending stays queued, as behind a clock that
// holds CTS low or has sent XOFF: a drain waits for it until the layer
// discards it (a drain that gives up, or a purge of the transmit side).
void HoldOutput();

// How many of the failures injected for `call` are still to come: 0 once the
// call was made as often as they were asked for.
int Pending(Call call);

// Removes every injected fault and turns KeepLineSettings and HoldOutput off.
void Clear();

// For the layer: true when this call is to fail; sets *error.
bool Take(Call call, DWORD* error);
bool LineSettingsKept();
bool OutputHeld();
void OutputDiscarded();

}  // namespace platform::fault
