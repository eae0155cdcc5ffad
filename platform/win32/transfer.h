// Overlapped transfers on a serial port, with events to wait on.
//
// One thread does everything, so a transfer that cannot finish at once is kept
// "under way" by its event and driven to its end inside WaitForSingleObject
// (poll() on the descriptor). A wait that runs out leaves it under way until
// CancelIoEx; GetOverlappedResult(wait=TRUE) then reports ERROR_OPERATION_ABORTED.
// A device that has gone (hang-up, EIO) fails the transfer; it never reads as
// "nothing arrived".
#pragma once

#include "win32/types.h"

struct OVERLAPPED {
  std::uintptr_t Internal;      // status of the finished transfer (a last-error code)
  std::uintptr_t InternalHigh;  // bytes moved
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// With the time-outs ReadIntervalTimeout = MAXDWORD and zero totals a read
// completes at once with what has arrived, possibly nothing.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped);

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);

// Cancels the transfer of `overlapped` (all of the handle's when null); its end
// is then awaited with GetOverlappedResult(..., TRUE).
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);
