// The serial port's modem lines and their changes: the carrier-detect line
// carries a receiver's pulse per second.
//
// SetCommMask starts a thread of the layer that waits for the lines to change
// (TIOCMIWAIT) and stamps every change at once on the raw monotonic clock.
// Changes seen since the last report gather until WaitCommEvent takes them; the
// wait is overlapped only, and ends through its event and GetOverlappedResult
// as the layer's reads do. SetCommMask during a wait ends that wait with an
// event mask of 0; closing the port ends it with ERROR_OPERATION_ABORTED; a
// device that has gone fails it with ERROR_DEVICE_NOT_CONNECTED. A port without
// modem lines (a pseudo-terminal) refuses SetCommMask and GetCommModemStatus
// with ERROR_NOT_SUPPORTED.
#pragma once

#include <cstdint>

#include "win32/transfer.h"
#include "win32/types.h"

inline constexpr DWORD EV_CTS = 0x0008;   // clear-to-send changed
inline constexpr DWORD EV_DSR = 0x0010;   // data-set-ready changed
inline constexpr DWORD EV_RLSD = 0x0020;  // carrier detect changed
inline constexpr DWORD EV_RING = 0x0100;  // ring indicator changed

// Only the modem-line events above; any other bit is refused with ERROR_INVALID_PARAMETER.
BOOL SetCommMask(HANDLE port, DWORD eventMask);
BOOL GetCommMask(HANDLE port, DWORD* eventMask);
// *eventMask receives the events when the wait ends (the caller keeps it alive
// until then). Fails with ERROR_INVALID_PARAMETER without an OVERLAPPED, with
// no events asked for, or while another wait is under way.
BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped);

inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;
BOOL GetCommModemStatus(HANDLE port, DWORD* modemStatus);

// Ours, not the platform's: when the carrier-detect line last changed, in
// nanoseconds of the raw monotonic clock (platform::ReadRawClock), stamped by
// the watching thread as its wait returned. 0 where no such edge was seen since
// SetCommMask first asked for events. A pulse's leading edge is RlsdOn on a
// receiver that raises the line, RlsdOff on one that inverts it.
struct COMMEDGETIMES {
  std::int64_t RlsdOn;   // the line came on
  std::int64_t RlsdOff;  // the line went off
  DWORD RlsdOnCount;     // how many times it came on: a missed pulse shows as a jump
  DWORD RlsdOffCount;
};
BOOL GetCommEdgeTimes(HANDLE port, COMMEDGETIMES* times);
