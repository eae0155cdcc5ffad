/*
 * Keeps one table from window handles to their procedure, parent, owner and Qt widget, and sends
 * messages through it. A message goes to the window's own procedure; what that passes on to
 * DefWindowProcA goes to the default procedure if one is set, else to GenericWindowProcedure,
 * which acts on the widget. The calls that read or set text go the same way, so a procedure can
 * answer them itself. The table has no lock and belongs to the user-interface thread; PostMessageA
 * is the way in from other threads. Procedures may create or destroy windows while they run, so
 * handles and procedures are copied out of the table before a call.
 */
#include "win32/ui/window.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "win32/ui/internal.h"
#include "win32/ui/window_table.h"

namespace platform::ui {
namespace {

struct WindowEntry {
  WindowProcedure procedure;
  HWND parent;
  // Becomes null by itself when Qt deletes the widget. The entry stays until DestroyWindow, so a
  // valid handle may have no widget.
  QPointer<QWidget> widget;
  // Set on a whole tree before its first WM_DESTROY, so a procedure that calls DestroyWindow again
  // from there gets FALSE instead of starting over.
  bool destroying = false;
  WindowProcedure defaultProcedure;
  // Looser than `parent`: GetParent and GetLastActivePopup use it, but DestroyWindow follows
  // `parent` alone.
  HWND owner = nullptr;
};

// Keyed by the handle's number; handles are handed out in rising order, so the
// table also keeps the order in which windows were made.
std::map<std::uintptr_t, WindowEntry>& Table() {
  static std::map<std::uintptr_t, WindowEntry> table;
  return table;
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND Handle(std::uintptr_t key) { return reinterpret_cast<HWND>(key); }

// The pointer survives the adding of other windows, as map nodes don't move, but not the erasing
// of its own entry. Look it up again after running a procedure.
WindowEntry* Find(HWND window) {
  auto it = Table().find(Key(window));
  return it != Table().end() ? &it->second : nullptr;
}

// Copied, so that a procedure that destroys its own window can finish.
WindowProcedure ProcedureOf(HWND window) {
  WindowEntry* entry = Find(window);
  return entry ? entry->procedure : WindowProcedure{};
}

// A copy of the handles, so a broadcast doesn't walk the table while procedures change it.
std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  for (const auto& [key, entry] : Table())
    if (!entry.parent) windows.push_back(Handle(key));
  return windows;
}

// The window and everything below it, parents before their children.
void CollectTree(HWND window, std::vector<HWND>& out) {
  // With A the parent of B and C, and B the parent of D, `out` becomes A, B, D, C. Read backwards,
  // it gives children before their parents.
  out.push_back(window);
  std::vector<HWND> children;
  for (const auto& [key, entry] : Table())
    if (entry.parent == window) children.push_back(Handle(key));
  for (HWND child : children) CollectTree(child, out);
}

}  // namespace

// Sends no message and takes no ownership of the widget, which may be null.
HWND CreateWindowHandle(WindowProcedure procedure, HWND parent, QWidget* widget) {
  // Well clear of the small numbers that stand for special windows (HWND_BROADCAST).
  static std::uintptr_t next = 0x10000;
  // The first handle is 0x10004, the next 0x10008.
  next += 4;
  Table().emplace(next, WindowEntry{std::move(procedure), parent, widget, false, {}, nullptr});
  return Handle(next);
}

void SetDefaultProcedure(HWND window, WindowProcedure procedure) {
  if (WindowEntry* entry = Find(window)) entry->defaultProcedure = std::move(procedure);
}

void SetOwner(HWND window, HWND owner) {
  if (WindowEntry* entry = Find(window)) entry->owner = owner;
}

// A null parent gives an empty list, not the top-level windows, whose parent is null too.
std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> children;
  for (const auto& [key, entry] : Table())
    if (parent && entry.parent == parent) children.push_back(Handle(key));
  return children;
}

std::vector<HWND> TopLevelWindowsWithPicture() {
  std::vector<HWND> windows;
  for (const auto& [key, entry] : Table())
    if (!entry.parent && entry.widget) windows.push_back(Handle(key));
  return windows;
}

QWidget* WidgetFromHandle(HWND window) {
  WindowEntry* entry = Find(window);
  return entry ? entry->widget.data() : nullptr;
}

HWND HandleFromWidget(const QWidget* widget) {
  // Without this, a null widget would match the first entry that has no widget.
  if (!widget) return nullptr;
  for (const auto& [key, entry] : Table())
    if (entry.widget == widget) return Handle(key);
  return nullptr;
}

LRESULT DispatchToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    // Each procedure is looked up just before its call, so a window destroyed by an earlier one is
    // passed over.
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
  // No null check is needed: no procedure has run since the tree was collected.
  for (HWND member : tree) Find(member)->destroying = true;

  // Every member hears WM_DESTROY, parents first, while the whole tree is still in the table, so a
  // parent can still reach its children.
  for (HWND member : tree) DispatchToWindow(member, WM_DESTROY, 0, 0);
  for (HWND member : tree) {
    // Done after all the WM_DESTROY calls, so that timers started during them end too.
    detail::KillWindowTimers(member);
    if (QWidget* widget = WidgetFromHandle(member)) widget->hide();
  }
  // Children go before their parents, and each entry is erased only after its WM_NCDESTROY, as the
  // dispatch needs it. The widget is hidden, not deleted.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    DispatchToWindow(*it, WM_NCDESTROY, 0, 0);
    Table().erase(Key(*it));
  }
  return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return FALSE;
  // The window table belongs to the user-interface thread: another thread
  // cannot look the window up, and leaves that to the delivery, which drops
  // a message for a window that has gone (handles are never reused).
  const bool uiThread = QThread::currentThread() == app->thread();
  if (uiThread && window != HWND_BROADCAST && !Find(window)) return FALSE;
  // Queued even when called on the user-interface thread, so the procedure never runs inside this
  // call. Only the values are copied: what `lParam` points to must live until delivery.
  QMetaObject::invokeMethod(
      app, [=] { DispatchToWindow(window, message, wParam, lParam); }, Qt::QueuedConnection);
  return TRUE;
}

// TRUE means that the window exists; a hidden one is not raised. For a child, the top-level widget
// around it is raised.
BOOL SetForegroundWindow(HWND window) {
  if (!Find(window)) return FALSE;
  if (QWidget* widget = WidgetFromHandle(window); widget && widget->isVisible()) {
    widget->window()->raise();
    widget->window()->activateWindow();
  }
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  // QCursor needs a QGuiApplication; a plain QCoreApplication is not enough.
  if (!point || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return FALSE;
  const QPoint position = QCursor::pos();
  point->x = position.x();
  point->y = position.y();
  return TRUE;
}

namespace {

// Null for a child control, so moving and the minimised state apply to real windows only.
QWidget* TopWidget(HWND window) {
  QWidget* widget = WidgetFromHandle(window);
  return widget && widget->isWindow() ? widget : nullptr;
}

// The widget's text as the platform holds it: 8-bit, in the locale's code page.
std::string TitleOf(QWidget* widget) { return widget->windowTitle().toLocal8Bit().toStdString(); }

}  // namespace

namespace platform::ui {

bool IsBeingDestroyed(HWND window) {
  WindowEntry* entry = Find(window);
  return entry && entry->destroying;
}

// `size` counts the terminating zero, the result does not: "Clock" with size 4 copies min(5, 3) =
// 3 bytes, writes "Clo" and a zero, and gives 3. A null buffer or size 0 writes nothing.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
  auto* out = reinterpret_cast<char*>(buffer);
  if (!out || size == 0) return 0;
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return static_cast<LRESULT>(length);
}

}  // namespace platform::ui

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowEntry* entry = Find(window);
  if (!entry) return 0;
  // A default procedure must hand what it leaves to GenericWindowProcedure: calling DefWindowProcA
  // for the same window would come straight back to it without end.
  if (entry->defaultProcedure) {
    // Copied: the kind's procedure may destroy the window.
    WindowProcedure kind = entry->defaultProcedure;
    return kind(window, message, wParam, lParam);
  }
  return platform::ui::GenericWindowProcedure(window, message, wParam, lParam);
}

namespace platform::ui {

LRESULT GenericWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  QWidget* widget = WidgetFromHandle(window);
  switch (message) {
    // A null text clears the title.
    case WM_SETTEXT:
      if (widget)
        widget->setWindowTitle(QString::fromLocal8Bit(reinterpret_cast<const char*>(lParam)
                                                          ? reinterpret_cast<const char*>(lParam)
                                                          : ""));
      return TRUE;
    case WM_GETTEXT:
      return widget ? CopyText(TitleOf(widget), wParam, lParam) : 0;
    // Counted in bytes of the locale's encoding, as WM_GETTEXT copies them, so a buffer of this
    // length plus one holds the whole title.
    case WM_GETTEXTLENGTH:
      return widget ? static_cast<LRESULT>(TitleOf(widget).size()) : 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command: 0xF012 is handled as 0xF010, SC_MOVE.
      switch (wParam & 0xFFF0) {
        // Sent rather than destroying the window here, so its own procedure sees WM_CLOSE first
        // and may keep the window open.
        case SC_CLOSE: SendMessageA(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        case SC_MOVE:
          if (QWidget* top = TopWidget(window); top && top->windowHandle())
            top->windowHandle()->startSystemMove();
          break;
        default: break;
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

}  // namespace platform::ui

// Returns whether the window was visible before, not whether the command worked; FALSE also when
// there is no widget.
BOOL ShowWindow(HWND window, int command) {
  QWidget* widget = WidgetFromHandle(window);
  if (!widget) return FALSE;
  const BOOL wasVisible = widget->isVisible() ? TRUE : FALSE;
  switch (command) {
    case SW_HIDE:
      widget->hide();
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      if (widget->isWindow()) {
        // The mark is on only while showMinimized() runs: code called from within it can ask
        // IsMinimizingByRequest.
        platform::ui::detail::MinimizingByRequest(widget, true);
        widget->showMinimized();
        platform::ui::detail::MinimizingByRequest(widget, false);
      }
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (widget->isWindow()) {
        widget->showNormal();
        widget->raise();
        widget->activateWindow();
      } else {
        widget->show();
      }
      break;
    default:
      widget->show();
      break;
  }
  return wasVisible;
}

BOOL IsWindowVisible(HWND window) {
  QWidget* widget = WidgetFromHandle(window);
  return widget && widget->isVisible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  QWidget* widget = TopWidget(window);
  return widget && widget->isMinimized() ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
  WindowEntry* entry = Find(window);
  if (!entry) return nullptr;
  // A child gives its parent; a top-level window gives its owner, or null.
  return entry->parent ? entry->parent : entry->owner;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (!Find(window)) return FALSE;
  return static_cast<BOOL>(
      DispatchToWindow(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int GetWindowTextA(HWND window, LPSTR buffer, int maxCount) {
  // Besides being useless, a negative count would turn into a huge size when cast to WPARAM.
  if (!Find(window) || !buffer || maxCount <= 0) return 0;
  return static_cast<int>(DispatchToWindow(window, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                           reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
  return Find(window) ? static_cast<int>(DispatchToWindow(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  QWidget* widget = WidgetFromHandle(window);
  if (!widget || !rect) return FALSE;
  *rect = RECT{0, 0, widget->width(), widget->height()};
  return TRUE;
}

HWND GetFocus() {
  // A control's inner widgets (a combo box's field) count as the control.
  for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget())
    if (HWND window = HandleFromWidget(widget)) return window;
  return nullptr;
}

// As with GetFocus, the nearest ancestor in the table counts; null when no widget holds the mouse.
HWND GetCapture() {
  for (QWidget* widget = QWidget::mouseGrabber(); widget; widget = widget->parentWidget())
    if (HWND window = HandleFromWidget(widget)) return window;
  return nullptr;
}

HWND GetLastActivePopup(HWND window) {
  if (!Find(window)) return nullptr;
  // The newest shown window that this one owns, directly or through others.
  HWND found = window;
  for (const auto& [key, entry] : Table()) {
    if (entry.parent || !entry.widget || !entry.widget->isVisible()) continue;
    // Handles rise, so the last match is the newest window: if A owns B and B owns a later C,
    // asking for A finds B, then C. With no match the window itself is returned. The walk stops at
    // a null or destroyed owner, so owners must never form a ring.
    for (HWND owner = entry.owner; owner; owner = Find(owner) ? Find(owner)->owner : nullptr)
      if (owner == window) {
        found = Handle(key);
        break;
      }
  }
  return found;
}

namespace platform::ui::detail {

void MinimizingByRequest(QWidget* widget, bool byRequest) {
  widget->setProperty("horalinkMinimizingByRequest", byRequest);
}

bool IsMinimizingByRequest(const QWidget* widget) {
  // A widget never marked has no such property, which reads as false.
  return widget->property("horalinkMinimizingByRequest").toBool();
}

}  // namespace platform::ui::detail
