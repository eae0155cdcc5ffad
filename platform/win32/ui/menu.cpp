/*
 * Keeps menus as trees of plain items and builds Qt menus from them only when they are shown. A
 * map owns the top-level menus; AppendMenuA moves a popup out of that map into its new parent's
 * item, so destroying a root frees the tree below it. Handles are looked up among the live trees
 * before use, and items are found by position or by command. TrackPopupMenu either runs a Qt popup
 * and reports the choice, or, while a MenuExport is active, copies the menu into the host's QMenu,
 * where choices are posted later.
 */
#include "win32/ui/menu.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "res/ui_resources.h"
#include "win32/ui/icon.h"
#include "win32/ui/menu_export.h"
#include "win32/ui/window.h"

// One node of a menu tree. `parent` is null for a menu held in Roots(); otherwise it points to the
// menu whose item owns this one through `popup`.
struct HMENU__ {
  struct Item {
    UINT command = 0;
    std::string text;
    bool separator = false;
    bool checkable = false;  // once given a check state
    bool checked = false;
    std::unique_ptr<HMENU__> popup;
  };
  HMENU__* parent = nullptr;
  std::vector<Item> items;
  // An index into `items`, -1 for none. Separators count too, and DeleteMenu shifts it so that it
  // keeps naming the same item.
  int defaultPosition = -1;
};

namespace {

constexpr UINT kNone = 0xFFFFFFFFu;

// Menus that nobody owns; their popups hang below them.
std::map<HMENU__*, std::unique_ptr<HMENU__>>& Roots() {
  static std::map<HMENU__*, std::unique_ptr<HMENU__>> roots;
  return roots;
}

HMENU__* RootOf(HMENU__* menu) {
  while (menu->parent) menu = menu->parent;
  return menu;
}

bool Contains(HMENU__* tree, HMENU__* menu) {
  if (tree == menu) return true;
  for (auto& item : tree->items)
    if (item.popup && Contains(item.popup.get(), menu)) return true;
  return false;
}

// Looked up through the live menus, so that a stray handle is never read.
HMENU__* Live(HMENU menu) {
  if (!menu) return nullptr;
  for (auto& [root, owned] : Roots())
    if (Contains(root, menu)) return menu;
  return nullptr;
}

std::unique_ptr<HMENU__> Build(const res::MenuItemResource* items, std::size_t count,
                               HMENU__* parent) {
  auto menu = std::make_unique<HMENU__>();
  menu->parent = parent;
  for (std::size_t i = 0; i < count; ++i) {
    HMENU__::Item item;
    item.command = items[i].command;
    item.separator = items[i].text == nullptr;
    if (items[i].text) item.text = items[i].text;
    // The child can keep `menu.get()` as its parent because the node lives on the heap: moving the
    // unique_ptr does not change its address.
    if (items[i].popup) item.popup = Build(items[i].popup, items[i].popupCount, menu.get());
    menu->items.push_back(std::move(item));
  }
  return menu;
}

// The pointer goes into the menu's vector, so it must not be kept across an append or a delete.
HMENU__::Item* ItemAt(HMENU__* menu, int position) {
  if (position < 0 || position >= static_cast<int>(menu->items.size())) return nullptr;
  return &menu->items[static_cast<std::size_t>(position)];
}

// The menu that holds the item with `command`, searching popups too, and its position.
HMENU__* FindCommand(HMENU__* menu, UINT command, int* position) {
  // Depth first, so a popup's items are tried before the items that follow it, and the first match
  // wins. Separators and popup items never match, whatever their command field holds.
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    HMENU__::Item& item = menu->items[i];
    if (!item.separator && !item.popup && item.command == command) {
      *position = static_cast<int>(i);
      return menu;
    }
    if (item.popup)
      if (HMENU__* found = FindCommand(item.popup.get(), command, position)) return found;
  }
  return nullptr;
}

// A position counts in `menu` only, but a command may be found in a popup below it. Callers must
// therefore use the returned menu together with `position`, not the menu they passed in.
HMENU__* Locate(HMENU__* menu, UINT item, UINT flags, int* position) {
  if (flags & MF_BYPOSITION) {
    *position = static_cast<int>(item);
    return ItemAt(menu, *position) ? menu : nullptr;
  }
  return FindCommand(menu, item, position);
}

QString MenuText(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

void Fill(QMenu& target, const HMENU__& menu) {
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    const HMENU__::Item& item = menu.items[i];
    QAction* action = nullptr;
    if (item.separator) {
      target.addSeparator();
      continue;
    }
    if (item.popup) {
      QMenu* sub = target.addMenu(MenuText(item.text));
      Fill(*sub, *item.popup);
      action = sub->menuAction();
    } else {
      action = target.addAction(MenuText(item.text));
      // Only plain items get data. TrackPopupMenu and PostChosenCommands rely on this: an action
      // without valid data carries no command.
      action->setData(item.command);
      action->setCheckable(item.checkable);
      action->setChecked(item.checked);
    }
    if (static_cast<int>(i) == menu.defaultPosition) {
      // Styles differ in whether they mark the default action; bold is what the
      // user is told to expect.
      QFont font = action->font();
      font.setBold(true);
      action->setFont(font);
      target.setDefaultAction(action);
    }
  }
}

// What a menu shows, in one string: a menu put again for a host is compared
// with the one it replaces.
void AppendLayout(std::string& layout, const HMENU__& menu) {
  // The text's length goes before the text, so that a '|' or '}' inside it cannot pass for
  // structure. A menu without a default item, holding command 5 "Open" and a separator, gives
  // "{-1|5:4:Open|-}".
  layout += '{' + std::to_string(menu.defaultPosition);
  for (const HMENU__::Item& item : menu.items) {
    if (item.separator) {
      layout += "|-";
      continue;
    }
    layout += '|' + std::to_string(item.command) + ':' + std::to_string(item.text.size()) + ':' +
              item.text;
    if (item.popup) AppendLayout(layout, *item.popup);
  }
  layout += '}';
}

// The exporter in force, null when there is none. It is a single slot; nested exporters remember
// the one they displaced.
platform::ui::detail::MenuExport*& ActiveExport() {
  static platform::ui::detail::MenuExport* active = nullptr;
  return active;
}

constexpr const char* kExportedLayout = "horalinkLayout";
constexpr const char* kExportOwner = "horalinkOwner";

// Commands chosen in an exported menu go to the window that owned the menu
// when it was last put there.
void PostChosenCommands(QMenu& top, const QMenu& menu) {
  for (QAction* action : menu.actions()) {
    if (const QMenu* sub = action->menu()) {
      PostChosenCommands(top, *sub);
      continue;
    }
    if (!action->data().isValid()) continue;
    const UINT command = action->data().toUInt();
    // The action is also the connection's context, so the connection goes when the action is
    // deleted. The owner is read from the top menu at the time of the choice, not captured, so a
    // later Take can redirect actions that it leaves in place.
    QObject::connect(action, &QAction::triggered, action, [command, holder = &top]() {
      const auto owner = reinterpret_cast<HWND>(holder->property(kExportOwner).value<quintptr>());
      // The owner may have been destroyed between the export and the choice; then the command is
      // dropped.
      if (IsWindow(owner)) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(LOWORD(command), 0), 0);
    });
  }
}

}  // namespace

namespace platform::ui::detail {

// Exporters must end in the reverse order of their creation, since the destructor puts back
// whichever one was active before.
MenuExport::MenuExport(QMenu& target)
    : m_target(target), m_previous(std::exchange(ActiveExport(), this)) {}

MenuExport::~MenuExport() { ActiveExport() = m_previous; }

MenuExport* MenuExport::Active() { return ActiveExport(); }

// `menu` must be a live menu, as it is read without a check; TrackPopupMenu looks it up first.
void MenuExport::Take(HMENU menu, HWND owner) {
  m_taken = true;
  std::string layout;
  AppendLayout(layout, *menu);
  // Set before the comparison below: an unchanged layout returns early, and its commands must
  // still go to the new owner.
  m_target.setProperty(kExportOwner, QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
  const QString wanted = QString::fromStdString(layout);
  // On the first call the property is unset and reads as an empty string. A layout has at least
  // its braces, so the menu is then filled.
  if (m_target.property(kExportedLayout).toString() == wanted) return;
  // The submenus are children of the target, and clear() removes only actions. Without this step
  // each refill would leave the old submenus behind.
  for (QMenu* sub : m_target.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete sub;
  m_target.clear();
  Fill(m_target, *menu);
  PostChosenCommands(m_target, m_target);
  m_target.setProperty(kExportedLayout, wanted);
}

}  // namespace platform::ui::detail

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  if (instance != platform::ui::ProgramInstance() || !IS_INTRESOURCE(name)) return nullptr;
  const res::MenuResource* resource =
      res::FindMenu(LOWORD(reinterpret_cast<std::uintptr_t>(name)));
  if (!resource) return nullptr;
  std::unique_ptr<HMENU__> menu = Build(resource->items, resource->count, nullptr);
  // Taken before the move below, which leaves `menu` empty.
  HMENU__* handle = menu.get();
  Roots().emplace(handle, std::move(menu));
  return handle;
}

HMENU CreatePopupMenu() {
  auto menu = std::make_unique<HMENU__>();
  HMENU__* handle = menu.get();
  Roots().emplace(handle, std::move(menu));
  return handle;
}

BOOL DestroyMenu(HMENU menu) {
  // Compares keys without reading the handle, so null, an already destroyed menu and a popup
  // inside another menu all give FALSE.
  return Roots().erase(menu) ? TRUE : FALSE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  HMENU__* live = Live(menu);
  HMENU__::Item* item = live ? ItemAt(live, position) : nullptr;
  return item ? item->popup.get() : nullptr;
}

int GetMenuItemCount(HMENU menu) {
  HMENU__* live = Live(menu);
  return live ? static_cast<int>(live->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  HMENU__* live = Live(menu);
  HMENU__::Item* item = live ? ItemAt(live, position) : nullptr;
  if (!item || item->popup) return kNone;
  return item->separator ? 0 : item->command;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags) {
  HMENU__* live = Live(menu);
  int position = 0;
  HMENU__* holder = live ? Locate(live, item, flags, &position) : nullptr;
  if (!holder) return 0;
  const std::string& text = ItemAt(holder, position)->text;
  // Without a buffer the full length is given, so a caller can measure first. With one, "Open" and
  // a `maxCount` of 3 copy "Op" and give 2.
  if (!buffer || maxCount <= 0) return static_cast<int>(text.size());
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(maxCount - 1));
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  HMENU__* live = Live(menu);
  if (!live) return FALSE;
  if (item == kNone) {
    live->defaultPosition = -1;
    return TRUE;
  }
  int position = 0;
  // A command names an item of this menu only, never one of its popups.
  HMENU__* holder = byPosition ? Locate(live, item, MF_BYPOSITION, &position)
                               : FindCommand(live, item, &position);
  // A null `holder` fails the first test too, so ItemAt is reached only with a position that
  // exists in this menu.
  if (holder != live || ItemAt(live, position)->separator) return FALSE;
  live->defaultPosition = position;
  return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT /*flags*/) {
  HMENU__* live = Live(menu);
  if (!live || live->defaultPosition < 0) return kNone;
  if (byPosition) return static_cast<UINT>(live->defaultPosition);
  HMENU__::Item* item = ItemAt(live, live->defaultPosition);
  // A default item that opens a popup has no command to give; only its position can be asked for.
  return item->popup ? kNone : item->command;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  HMENU__* live = Live(menu);
  if (!live) return FALSE;
  // Built aside and added at the end, so a refused popup leaves the menu unchanged.
  HMENU__::Item item;
  if (flags & MF_SEPARATOR) {
    item.separator = true;
  } else {
    item.text = text ? text : "";
    if (flags & MF_POPUP) {
      auto popup = reinterpret_cast<HMENU__*>(idOrPopup);
      // Only a menu that nobody owns yet, and not one that holds this menu.
      auto root = Roots().find(popup);
      // A popup already inside a menu is no longer in Roots() and is refused. The second test
      // prevents a cycle: if A holds B, appending A to B finds RootOf(B) to be A and fails.
      if (root == Roots().end() || RootOf(live) == popup) return FALSE;
      // Ownership moves out before the map entry is erased; the other way round, erasing would
      // destroy the popup.
      item.popup = std::move(root->second);
      Roots().erase(root);
      item.popup->parent = live;
    } else {
      item.command = static_cast<UINT>(idOrPopup);
      item.checkable = item.checked = (flags & MF_CHECKED) != 0;
    }
  }
  live->items.push_back(std::move(item));
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  HMENU__* live = Live(menu);
  int at = 0;
  HMENU__* holder = live ? Locate(live, item, flags, &at) : nullptr;
  if (!holder) return kNone;
  HMENU__::Item& found = *ItemAt(holder, at);
  // Read before the new state is stored. An unchecked item gives 0, which stays distinct from the
  // all-bits-set answer for no item.
  const DWORD previous = found.checked ? MF_CHECKED : MF_UNCHECKED;
  found.checkable = true;
  found.checked = (flags & MF_CHECKED) != 0;
  return previous;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  HMENU__* live = Live(menu);
  int at = 0;
  HMENU__* holder = live ? Locate(live, item, flags, &at) : nullptr;
  if (!holder) return kNone;
  const HMENU__::Item& found = *ItemAt(holder, at);
  return (found.checked ? MF_CHECKED : 0) | (found.separator ? MF_SEPARATOR : 0) |
         (found.popup ? MF_POPUP : 0);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  HMENU__* live = Live(menu);
  int at = 0;
  HMENU__* holder = live ? Locate(live, position, flags, &at) : nullptr;
  if (!holder) return FALSE;
  // A popup in the item is freed with everything below it, and handles to those menus are no
  // longer found by Live.
  holder->items.erase(holder->items.begin() + at);
  // The default is that of the menu which held the item, perhaps a popup of `menu`. With a default
  // at 3, deleting item 1 makes it 2, and deleting item 3 itself makes it -1.
  if (holder->defaultPosition == at)
    holder->defaultPosition = -1;
  else if (holder->defaultPosition > at)
    --holder->defaultPosition;
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int /*reserved*/, HWND owner,
                    const RECT* /*rect*/) {
  HMENU__* live = Live(menu);
  if (!live || !IsWindow(owner) || (flags & ~TPM_RETURNCMD) != 0) return FALSE;
  if (platform::ui::detail::MenuExport* exporter = platform::ui::detail::MenuExport::Active()) {
    // The host shows it later, and what is chosen there arrives as a post.
    exporter->Take(live, owner);
    // Nothing has been chosen yet, so TPM_RETURNCMD gets 0 for none, while a plain call learns
    // that the menu was taken.
    return (flags & TPM_RETURNCMD) ? FALSE : TRUE;
  }
  QMenu popup;
  Fill(popup, *live);
  // Runs its own event loop until the popup closes, and gives null when it is dismissed. Code run
  // meanwhile may change or destroy the menu, so nothing after this reads `live`.
  QAction* chosen = popup.exec(QPoint(x, y));
  // Commands of items in popups arrive through their own menus' actions.
  const UINT command = chosen && chosen->data().isValid() ? chosen->data().toUInt() : 0;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(command);
  // Command 0 counts as no choice and is not posted. The message carries the low 16 bits only,
  // while TPM_RETURNCMD gives the whole number.
  if (command) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(LOWORD(command), 0), 0);
  return TRUE;
}
