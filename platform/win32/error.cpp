/*
 * Keeps a last-error code for each thread and turns codes into message texts. A failing call
 * stores its code through SetLastError, or through FailOn, which also leaves a text naming the
 * file or device; errno values pass through ErrorFromErrno first. FormatMessageA then prefers that
 * named text while its code is still the last error, and falls back on the fixed table. The texts
 * it hands out come from LocalAlloc, and the caller releases them with LocalFree.
 */
#include "win32/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/fault.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;
// The text a call that failed on a named file or device left for its code;
// empty once the last error has changed.
thread_local std::string t_namedText;

struct MessageText {
  DWORD code;
  const char* text;
};

// One line each, ending in a line feed, as the program stores and shows them.
constexpr MessageText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available for this operation.\n"},
    {ERROR_BAD_COMMAND, "The device does not recognize the command.\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process.\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\n"},
    {ERROR_SEM_TIMEOUT, "The time-out period expired.\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed is too small.\n"},
    {ERROR_FILE_TOO_LARGE, "The file is too large.\n"},
    {ERROR_MR_MID_NOT_FOUND, "There is no message text for this code.\n"},
    {ERROR_OPERATION_ABORTED, "The transfer was aborted.\n"},
    {ERROR_IO_INCOMPLETE, "The transfer has not finished yet.\n"},
    {ERROR_IO_PENDING, "The transfer is under way.\n"},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\n"},
    {ERROR_NOT_FOUND, "Element not found.\n"},
    {ERROR_PRIVILEGE_NOT_HELD,
     "A required privilege is not held (setting the clock needs CAP_SYS_TIME).\n"},
    {ERROR_INVALID_TIME, "The time is invalid.\n"},
};

// Gives null for a code the table lacks, which FormatMessageA reports as ERROR_MR_MID_NOT_FOUND.
const char* TextFor(DWORD code) {
  for (const MessageText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) {
  t_lastError = code;
  // Cleared even when the code stays the same; otherwise a later failure with an equal code would
  // be shown under the earlier file's name.
  t_namedText.clear();
}

namespace platform {

BOOL FailOn(const std::string& name, int err) {
  char buffer[256] = {};
  // The GNU form: gives either the buffer or a text of the library's own.
  const char* words = strerror_r(err, buffer, sizeof buffer);
  return FailOn(name, ErrorFromErrno(err), words != nullptr ? words : "");
}

BOOL FailOn(const std::string& name, DWORD code, const std::string& words) {
  // Must come before the assignment below, since SetLastError empties t_namedText.
  SetLastError(code);
  t_namedText = name + ": " + words + "\n";
  return FALSE;
}

}  // namespace platform

// Several errno values share one code, so the mapping cannot be reversed; FailOn therefore takes
// its words from the errno value and not from the code.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:  // a tty opened exclusively elsewhere
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTTY:
      return ERROR_BAD_COMMAND;
    case EOPNOTSUPP:
    case ENOSYS:
      return ERROR_NOT_SUPPORTED;
    case EINVAL:
    case ERANGE:
    case EOVERFLOW:
    case EFAULT:
      return ERROR_INVALID_PARAMETER;
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ECANCELED:
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    case EIO:
    case ENXIO:
    case ENODEV:
      // An unplugged USB adapter, or the other end of a pseudo-terminal closed.
      return ERROR_DEVICE_NOT_CONNECTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD FormatMessageA(DWORD flags, const void* /*source*/, DWORD messageId, DWORD /*languageId*/,
                     LPSTR buffer, DWORD /*size*/, void* /*arguments*/) {
  DWORD injected = 0;
  // Asked before the arguments are checked, so an injected failure is used up even by a call that
  // would have been refused.
  if (platform::fault::Take(platform::fault::Call::FormatMessage, &injected)) {
    SetLastError(injected);
    return 0;
  }
  constexpr DWORD kNeeded = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if ((flags & kNeeded) != kNeeded || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // After a FailOn that stored code 2, asking for 2 gives the named text, while asking for 5 gives
  // the table's. The pointer may lead into t_namedText, so the last error must not be set again
  // before the copy is made; LocalAlloc sets it only on failure, when no copy follows.
  const char* text = !t_namedText.empty() && messageId == t_lastError ? t_namedText.c_str() : TextFor(messageId);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::strlen(text);
  // One byte more for the terminator, which the returned length leaves out: "Access is denied.\n"
  // takes 19 bytes and returns 18.
  auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, length + 1));
  if (copy == nullptr) return 0;  // LocalAlloc set the error
  std::memcpy(copy, text, length + 1);
  *reinterpret_cast<char**>(buffer) = copy;
  return static_cast<DWORD>(length);
}

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
  // LMEM_FIXED is zero, so LMEM_ZEROINIT is the only bit that passes.
  if ((flags & ~(LMEM_FIXED | LMEM_ZEROINIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A request for nothing still gives a distinct block, as the platform does.
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void* mem = (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (mem == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return mem;
}

// Matches the malloc or calloc in LocalAlloc. A null block is accepted, as free ignores it, and
// the last error stays as it was.
HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}
