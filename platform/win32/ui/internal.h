// Between the layer's own files: clean-up that crosses concerns.
#pragma once

#include "win32/ui/user_types.h"

namespace platform::ui::detail {

void KillWindowTimers(HWND window);
void KillAllTimers();
void RemoveAllNotifyIcons();

}  // namespace platform::ui::detail
