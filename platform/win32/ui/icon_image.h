// The pictures behind an icon handle, for the layer's own drawing.
#pragma once

#include <QIcon>
#include <QImage>

#include "win32/ui/user_types.h"

namespace platform::ui {

// The icon's picture that is exactly `size` pixels square; a null image when the
// icon has no picture of that size or the handle is no icon.
QImage IconImage(HICON icon, int size);

// All of the icon's pictures; needs Qt's application object. Empty for a null
// or unknown handle.
QIcon IconToQIcon(HICON icon);

}  // namespace platform::ui
