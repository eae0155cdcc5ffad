// Icons from the program's resources.
#pragma once

#include "win32/ui/user_types.h"

// The icon with the resource number `name` (MAKEINTRESOURCEA) of the program's
// module, or null when there is none. Icons are shared: every load of one
// number gives the same handle, and nobody destroys it.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);

namespace platform::ui {

// The program's own module: the only one that holds resources.
HINSTANCE ProgramInstance();

}  // namespace platform::ui
