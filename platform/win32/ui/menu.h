// Menus from the program's resources, and popup menus shown at a point.
#pragma once

#include "win32/ui/user_types.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// TrackPopupMenu: give the chosen command instead of posting it.
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// Menu `name` (MAKEINTRESOURCEA) of the program's module, as a new menu that the
// caller destroys; null when there is none.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
// A new, empty menu that the caller destroys.
HMENU CreatePopupMenu();
// Destroys a menu with its popups. A popup that belongs to another menu goes
// with that menu and cannot be destroyed on its own.
BOOL DestroyMenu(HMENU menu);

HMENU GetSubMenu(HMENU menu, int position);  // null when that item opens no popup
int GetMenuItemCount(HMENU menu);            // -1 for no menu
// The item's command: 0 for a separator, all bits set for a popup or no item.
UINT GetMenuItemID(HMENU menu, int position);
// Copies the item's text (cut to `maxCount` - 1 characters) and gives its length.
int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags);

// The default item is shown in bold. `item` all bits set: none.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// The default item's position or command; all bits set when there is none.
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);

// Appends a text item (MF_STRING, `idOrPopup` its command), a popup (MF_POPUP,
// `idOrPopup` the menu, which the menu then owns) or a separator (MF_SEPARATOR).
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text);
// Sets an item's check mark (MF_CHECKED or MF_UNCHECKED, with MF_BYCOMMAND or
// MF_BYPOSITION); gives its previous state, all bits set when there is no such item.
// An item given a state here or with MF_CHECKED is shown as one that can be checked.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
// MF_CHECKED, MF_SEPARATOR or MF_POPUP as they apply; all bits set for no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Removes an item, by position or by command (popups searched too); a popup
// removed goes with it.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);

// Shows the menu as a popup with its top-left corner at (x, y) and returns when
// it closes. A chosen item is posted to `owner` as WM_COMMAND with its command
// in the low word; the result tells that the menu could be shown, chosen or not.
// With TPM_RETURNCMD nothing is posted and the result is the command chosen (0:
// none). Other flags are not offered (left-aligned, top-aligned, left button)
// and fail.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* rect);
