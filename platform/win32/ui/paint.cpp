/*
 * Lends window code a QPainter through a device context. PaintScope enters the painter under its
 * window, and BeginPaint copies the pointer into that window's context. DrawIcon draws with it
 * until EndPaint drops the context.
 */
#include "win32/ui/paint.h"

#include <QPainter>
#include <map>

#include "win32/ui/icon_image.h"

struct HDC__ {
  QPainter* painter;  // null: draws nothing
};

namespace {

constexpr int kIconSize = 32;

std::map<HWND, QPainter*>& Painting() {
  static std::map<HWND, QPainter*> painting;
  return painting;
}

// Map entries stay where they are when others come and go, so the HDC that BeginPaint returns
// holds until EndPaint erases it.
std::map<HWND, HDC__>& Contexts() {
  static std::map<HWND, HDC__> contexts;
  return contexts;
}

}  // namespace

namespace platform::ui::detail {

PaintScope::PaintScope(HWND window, QPainter* painter) : m_window(window) {
  Painting()[window] = painter;
}

PaintScope::~PaintScope() { Painting().erase(m_window); }

}  // namespace platform::ui::detail

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  auto painting = Painting().find(window);
  HDC__& dc = Contexts()[window];
  dc.painter = painting != Painting().end() ? painting->second : nullptr;
  paint->hdc = &dc;
  paint->fErase = FALSE;
  paint->rcPaint = RECT{};
  return &dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  Contexts().erase(window);
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  const QImage image = platform::ui::IconImage(icon, kIconSize);
  if (!dc || image.isNull()) return FALSE;
  // Without a painter nothing is drawn, yet the call succeeds.
  if (dc->painter) dc->painter->drawImage(x, y, image);
  return TRUE;
}

int GetSystemMetrics(int index) {
  return index == SM_CXICON || index == SM_CYICON ? kIconSize : 0;
}
