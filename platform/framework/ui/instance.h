// The module whose resources the framework loads: the program itself.
#pragma once

#include "win32/ui/user_types.h"

HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
