// The running program's own path.
#pragma once

#include <string>

#include "win32/types.h"

// Full path of the executable (/proc/self/exe), cut to size - 1; returns its length.
DWORD GetModuleFileNameA(HANDLE module, LPSTR buffer, DWORD size);

namespace platform {
// The running program's own profile file name, for the layer's look-ups in it
// (the [Ports] section); the application object keeps it current. Empty: none.
void SetProgramProfileName(const char* fileName);
std::string ProgramProfileName();
}  // namespace platform
