#include "win32/module.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "win32/error.h"

DWORD GetModuleFileNameA(HANDLE module, LPSTR buffer, DWORD size) {
  if (module != nullptr) {  // only the program itself is known here
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // readlink does not say whether it cut the path: grow until it fits.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) {
      const int err = errno;
      buffer[0] = '\0';
      SetLastError(ErrorFromErrno(err));
      return 0;
    }
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  if (path.size() > size - 1) {
    // The platform's answer to a buffer too small: the path cut to fit with its
    // terminator, the buffer's whole size, and an error that says so.
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.data(), path.size());
  buffer[path.size()] = '\0';
  return static_cast<DWORD>(path.size());
}

namespace {

std::mutex g_profileMutex;

// Made on first use: the application object, a global, names it during
// static initialisation.
std::string& ProfileName() {
  static std::string name;
  return name;
}

}  // namespace

namespace platform {

void SetProgramProfileName(const char* fileName) {
  std::lock_guard lock(g_profileMutex);
  ProfileName() = fileName ? fileName : "";
}

std::string ProgramProfileName() {
  std::lock_guard lock(g_profileMutex);
  return ProfileName();
}

}  // namespace platform
