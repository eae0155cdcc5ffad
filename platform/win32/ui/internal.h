// Between the layer's own files: clean-up that crosses concerns.
#pragma once

#include "win32/ui/user_types.h"

class QWidget;

namespace platform::ui::detail {

void KillWindowTimers(HWND window);
void KillAllTimers();
void RemoveAllNotifyIcons();
// While set, a window's turn to minimised is the layer's own doing, not the
// user's press of the minimise button.
void MinimizingByRequest(QWidget* widget, bool byRequest);
bool IsMinimizingByRequest(const QWidget* widget);

}  // namespace platform::ui::detail
