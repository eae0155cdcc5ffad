// Painting a window: a device context on the window while it paints, and icons
// drawn into it.
#pragma once

#include "win32/ui/user_types.h"

struct HDC__;
using HDC = HDC__*;

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

// A context that draws on the window while it is painting its picture; outside
// a paint, one that draws nothing. EndPaint lets it go.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// Draws the icon's large (32-pixel) picture with its top-left corner at (x, y).
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
int GetSystemMetrics(int index);  // SM_CXICON, SM_CYICON: 32; others 0

class QPainter;

namespace platform::ui::detail {
// Marks the window as painting with `painter` for the scope's life.
class PaintScope {
 public:
  PaintScope(HWND window, QPainter* painter);
  ~PaintScope();
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;

 private:
  HWND m_window;
};
}  // namespace platform::ui::detail
