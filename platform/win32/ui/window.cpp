#include "win32/ui/window.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <map>
#include <vector>

#include "win32/ui/internal.h"
#include "win32/ui/window_table.h"

namespace platform::ui {
namespace {

struct WindowEntry {
  WindowProcedure procedure;
  HWND parent;
  QPointer<QWidget> widget;
  bool destroying = false;
};

// Keyed by the handle's number; handles are handed out in rising order, so the
// table also keeps the order in which windows were made.
std::map<std::uintptr_t, WindowEntry>& Table() {
  static std::map<std::uintptr_t, WindowEntry> table;
  return table;
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND Handle(std::uintptr_t key) { return reinterpret_cast<HWND>(key); }

WindowEntry* Find(HWND window) {
  auto it = Table().find(Key(window));
  return it != Table().end() ? &it->second : nullptr;
}

// Copied, so that a procedure that destroys its own window can finish.
WindowProcedure ProcedureOf(HWND window) {
  WindowEntry* entry = Find(window);
  return entry ? entry->procedure : WindowProcedure{};
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  for (const auto& [key, entry] : Table())
    if (!entry.parent) windows.push_back(Handle(key));
  return windows;
}

// The window and everything below it, parents before their children.
void CollectTree(HWND window, std::vector<HWND>& out) {
  out.push_back(window);
  std::vector<HWND> children;
  for (const auto& [key, entry] : Table())
    if (entry.parent == window) children.push_back(Handle(key));
  for (HWND child : children) CollectTree(child, out);
}

}  // namespace

HWND CreateWindowHandle(WindowProcedure procedure, HWND parent, QWidget* widget) {
  // Well clear of the small numbers that stand for special windows (HWND_BROADCAST).
  static std::uintptr_t next = 0x10000;
  next += 4;
  Table().emplace(next, WindowEntry{std::move(procedure), parent, widget});
  return Handle(next);
}

QWidget* WidgetFromHandle(HWND window) {
  WindowEntry* entry = Find(window);
  return entry ? entry->widget.data() : nullptr;
}

HWND HandleFromWidget(const QWidget* widget) {
  if (!widget) return nullptr;
  for (const auto& [key, entry] : Table())
    if (entry.widget == widget) return Handle(key);
  return nullptr;
}

LRESULT DispatchToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    for (HWND target : TopLevelWindows())
      if (WindowProcedure procedure = ProcedureOf(target)) procedure(target, message, wParam, lParam);
    return 0;
  }
  WindowProcedure procedure = ProcedureOf(window);
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

}  // namespace platform::ui

using namespace platform::ui;

BOOL IsWindow(HWND window) { return Find(window) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND window) {
  WindowEntry* entry = Find(window);
  if (!entry || entry->destroying) return FALSE;
  std::vector<HWND> tree;
  CollectTree(window, tree);
  for (HWND member : tree) Find(member)->destroying = true;

  for (HWND member : tree) DispatchToWindow(member, WM_DESTROY, 0, 0);
  for (HWND member : tree) {
    detail::KillWindowTimers(member);
    if (QWidget* widget = WidgetFromHandle(member)) widget->hide();
  }
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    DispatchToWindow(*it, WM_NCDESTROY, 0, 0);
    Table().erase(Key(*it));
  }
  return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || (window != HWND_BROADCAST && !Find(window))) return FALSE;
  QMetaObject::invokeMethod(
      app, [=] { DispatchToWindow(window, message, wParam, lParam); }, Qt::QueuedConnection);
  return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
  if (!Find(window)) return FALSE;
  if (QWidget* widget = WidgetFromHandle(window); widget && widget->isVisible()) {
    widget->window()->raise();
    widget->window()->activateWindow();
  }
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return FALSE;
  const QPoint position = QCursor::pos();
  point->x = position.x();
  point->y = position.y();
  return TRUE;
}
