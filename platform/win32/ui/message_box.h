// Message boxes: modal, over the owner window's picture when it has one.
#pragma once

#include "win32/message_box.h"
#include "win32/ui/user_types.h"

// Shows the text with the buttons and icon that `type` names (MB_OK,
// MB_OKCANCEL, MB_YESNO; MB_ICON...) and returns the button chosen (IDOK,
// IDCANCEL, IDYES, IDNO), or 0 for other button sets or without Qt's
// application object. A null caption reads "Error", as on the platform.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform::ui {

// The handler the layer gives AfxMessageBox: a box over the active window,
// captioned with the caption given (the application's name) or, without one,
// the name Qt knows the application by; an OK box without an icon gets the
// warning icon.
int ShowApplicationMessageBox(const char* text, const char* caption, UINT type);

}  // namespace platform::ui
