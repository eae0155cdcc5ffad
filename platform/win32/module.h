// The running program's own path.
#pragma once

#include <string>

#include "win32/types.h"

// Full path of the executable (/proc/self/exe); returns its length. A path that
// does not fit is cut to size - 1 characters and gives `size`, with the last
// error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HANDLE module, LPSTR buffer, DWORD size);

namespace platform {
// The running program's own profile file name, for the layer's look-ups in it
// (the [Ports] section); the application object keeps it current. Empty: none.
void SetProgramProfileName(const char* fileName);
std::string ProgramProfileName();
}  // namespace platform
