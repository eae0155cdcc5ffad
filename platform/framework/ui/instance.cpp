/*
 * Both handles are the program's own instance; no separate resource module exists.
 */
#include "framework/ui/instance.h"

#include "win32/ui/icon.h"

HINSTANCE AfxGetInstanceHandle() { return platform::ui::ProgramInstance(); }
HINSTANCE AfxGetResourceHandle() { return platform::ui::ProgramInstance(); }
