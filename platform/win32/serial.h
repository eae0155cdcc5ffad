// Serial ports: opening, line settings, queues and break.
//
// Port names: "COMn" (any case) is the device named by profile section [Ports],
// entry COMn, of the application profile when present, else /dev/ttyS<n-1>; any
// other text is a device path used exactly as given.
#pragma once

#include <string>

#include "win32/types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;

// Opens a serial device for exclusive use (share mode must be 0). A port held
// elsewhere fails with ERROR_ACCESS_DENIED; a missing device with ERROR_FILE_NOT_FOUND.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, void* security,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);

// The device path a port name stands for (see above); empty for an empty name.
std::string ResolvePortName(const std::string& name);

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;

inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// Device control block: the members the program and the mode syntax use.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fRtsControl : 2;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
};

// Parses the mode-command syntax ("baud=9600 parity=n data=8 stop=1", keys baud,
// parity, data, stop, xon, odsr, octs, dtr, rts, idsr, to; or the short form
// "9600,n,8,1"). Fills only what the text names; flow control stays off unless
// asked. Unknown key or value: FALSE with ERROR_INVALID_PARAMETER.
BOOL BuildCommDCBA(LPCSTR mode, DCB* dcb);

BOOL GetCommState(HANDLE port, DCB* dcb);
// A rate or setting the line cannot take is refused with ERROR_INVALID_PARAMETER.
BOOL SetCommState(HANDLE port, const DCB* dcb);

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);

// Queue sizes are advisory on this system: accepted for an open port.
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);

inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;
BOOL PurgeComm(HANDLE port, DWORD flags);

// Returns when all queued output has left the port. Unlike the platform's
// drain, ours has a limit: a line held by flow control (CTS low, or XOFF
// received) would otherwise hold its caller for good. After `milliseconds`
// (INFINITE: no limit) it discards what is left and fails with ERROR_SEM_TIMEOUT.
BOOL FlushFileBuffers(HANDLE port, DWORD milliseconds);

BOOL SetCommBreak(HANDLE port);
BOOL ClearCommBreak(HANDLE port);
