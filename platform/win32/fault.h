// Fault seam: makes chosen layer calls fail as a device or the system could,
// for failures that a pseudo-terminal cannot produce. Process-wide; tests only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Modem lines (carrier detect, CTS, DSR, ring), which a pseudo-terminal lacks.
// While simulated, every port's modem-line calls see these lines instead of the
// device's. A change happens at a moment of the raw monotonic clock
// (platform::ReadRawClock), and gives the lines (MS_*_ON bits) from then on.
struct LineChange {
  std::int64_t raw;
  DWORD lines;
};
// Turns the simulation on with `lines` now and nothing planned.
void SimulateModemLines(DWORD lines);
// Appends changes, in time order, after those already planned.
void PlanLineChanges(const std::vector<LineChange>& changes);
// The device goes away at `raw`: a wait for a line change then fails.
void ModemLinesGoneAt(std::int64_t raw);

// Removes every injected fault and turns KeepLineSettings, HoldOutput and the
// simulated modem lines off.
void Clear();

// For the layer: true when this call is to fail; sets *error.
bool Take(Call call, DWORD* error);
bool LineSettingsKept();
bool OutputHeld();
void OutputDiscarded();

bool ModemLinesSimulated();
// The lines now; *next becomes the index of the first change still to come.
DWORD SimulatedLines(std::size_t* next);
enum class LineWait { Changed, Gone, Stopped };
// Waits for the change at index *next to come due and gives its lines. Gone once
// the device has gone (or the simulation was turned off); Stopped when `stop`
// is set and WakeLineWaiters called.
LineWait WaitLineChange(std::size_t* next, DWORD* lines, const std::atomic<bool>& stop);
void WakeLineWaiters();

}  // namespace platform::fault
