// The thread's last-error code, in the platform's numbering, and its message texts.
#pragma once

#include <string>

#include "win32/types.h"

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_COMMAND = 22;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;  // FormatMessageA: no text for the code
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_INVALID_TIME = 1901;

DWORD GetLastError();
void SetLastError(DWORD code);

// Maps an errno value to the platform's code; used by the layer at the failing call.
DWORD ErrorFromErrno(int err);

namespace platform {
// For the layer's own calls: sets the last error and gives FALSE.
inline BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}
inline BOOL FailErrno(int err) { return Fail(ErrorFromErrno(err)); }
// For a call that failed on a named file or device: the code for `err`, whose
// message text then names it in the system's own words ("/dev/ttyUSB0: No
// such file or directory\n") for as long as that code is the thread's last
// error. The second form gives the code and the words itself.
BOOL FailOn(const std::string& name, int err);
BOOL FailOn(const std::string& name, DWORD code, const std::string& words);
}  // namespace platform

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD LANG_USER_DEFAULT = 0x0400;

// Only the form the program uses is supported: FROM_SYSTEM with ALLOCATE_BUFFER, where
// `buffer` is really a `char**` that receives a LocalAlloc'ed text ending in "\n":
// the named text a failing call left for the thread's last error (FailOn), else
// the code's own.
// A code with no text gives 0 and leaves *buffer untouched.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments);

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
HLOCAL LocalFree(HLOCAL mem);  // null on success, as the platform does
