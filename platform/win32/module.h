// The running program's own path.
#pragma once

#include "win32/types.h"

// Full path of the executable (/proc/self/exe), cut to size - 1; returns its length.
DWORD GetModuleFileNameA(HANDLE module, LPSTR buffer, DWORD size);
