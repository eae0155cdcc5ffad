// The program's user-interface resources: menus, dialog templates and icons,
// as the resource script would describe them. Data only; the user-interface
// layer turns them into menus, dialogs and pictures.
#pragma once

#include <cstddef>

namespace res {

// One menu item. A separator has no text; an item with a popup opens the
// `popupCount` items at `popup` and carries no command.
struct MenuItemResource {
  unsigned command;
  const char* text;
  const MenuItemResource* popup;
  std::size_t popupCount;
};

struct MenuResource {
  unsigned id;
  const MenuItemResource* items;
  std::size_t count;
};

// Null when the program has no such menu.
const MenuResource* FindMenu(unsigned id);

// One picture of an icon, square, `size` pixels a side, in XPM form.
struct IconImageResource {
  int size;
  const char* const* xpm;
};

struct IconResource {
  unsigned id;
  const IconImageResource* images;  // smallest first
  std::size_t count;
};

const IconResource* FindIcon(unsigned id);

// A control of a dialog template. Positions and sizes are in dialog units;
// `windowClass` is one of the predefined classes ("BUTTON", "EDIT", "STATIC",
// "COMBOBOX"); `icon` names the icon a SS_ICON static shows (0: none).
struct DialogItemResource {
  unsigned id;  // 65535 (0xFFFF) for a static without identifier
  const char* windowClass;
  const char* text;
  unsigned icon;
  unsigned long style;
  unsigned long exStyle;
  short x, y, cx, cy;
  unsigned long helpId;  // 0: none
};

struct DialogResource {
  unsigned id;
  unsigned long style;
  unsigned long exStyle;
  short x, y, cx, cy;
  const char* caption;
  const char* fontName;
  unsigned short pointSize;
  const DialogItemResource* items;  // in template order, which is the tab order
  std::size_t count;
};

const DialogResource* FindDialog(unsigned id);

}  // namespace res
