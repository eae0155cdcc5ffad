// A popup menu handed to a notification-area host that draws menus itself
// (StatusNotifierItem hosts, through the exported dbusmenu), instead of shown.
#pragma once

#include "win32/ui/user_types.h"

class QMenu;

namespace platform::ui::detail {

// While it lives, TrackPopupMenu shows nothing: it puts the menu it is given
// into `target`, and an item chosen there later is posted to the owner window
// as WM_COMMAND, as a choice in the shown menu is. `target` keeps its actions
// while the menu put there is the same as before (items, order, texts,
// commands, default, owner), so a host that has just read them can still name
// them. One at a time, on the thread of the user interface.
class MenuExport {
 public:
  explicit MenuExport(QMenu& target);
  ~MenuExport();
  MenuExport(const MenuExport&) = delete;
  MenuExport& operator=(const MenuExport&) = delete;

  static MenuExport* Active();
  // TrackPopupMenu's part: `menu` is a live menu.
  void Take(HMENU menu, HWND owner);
  // Whether a menu was taken while this lived.
  bool Taken() const { return m_taken; }

 private:
  QMenu& m_target;
  MenuExport* m_previous;
  bool m_taken = false;
};

}  // namespace platform::ui::detail
