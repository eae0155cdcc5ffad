// Dialogs built from the program's dialog templates: the window, a child
// window for each control, and the dialog manager's keys (Tab, Enter, Escape,
// F1, mnemonics). The window manager owns the real system menu here, so the
// dialog's system menu opens as a context menu of its client area.
#pragma once

#include "win32/ui/user_types.h"
#include "win32/ui/window_table.h"

inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr LRESULT CB_ERR = -1;
// A combo box tells its dialog, as WM_COMMAND with the notification in the
// high word: the person chose an item (the field already shows it), or the
// list is about to open (items added or removed now are what it shows).
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_DROPDOWN = 7;

inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Makes the dialog of template `templateId` (null when there is none): its window,
// sized from the template in dialog units, and its controls in template order,
// which is the tab order. A dialog with an owner stays above the owner, which
// takes no input while the dialog is shown. The procedure gets WM_INITDIALOG
// once every control exists; a non-zero answer puts the focus on the first tab
// stop. A template marked visible is shown then. The dialog's default
// processing (DefWindowProcA) turns WM_CLOSE into the IDCANCEL command and
// answers WM_SETICON.
HWND CreateDialogFromTemplate(UINT templateId, HWND owner,
                              platform::ui::WindowProcedure procedure);

// Runs the program's events until EndDialog is called for the dialog, showing
// it first if it is hidden, and gives EndDialog's result; -1 for no dialog. The
// dialog stays: the caller destroys it.
INT_PTR RunModalLoop(HWND dialog);
BOOL EndDialog(HWND dialog, INT_PTR result);

HWND GetDlgItem(HWND dialog, int id);  // null when the dialog has no such control
int GetDlgCtrlID(HWND control);        // 0 for a window that is no control
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int maxCount);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog's system menu, made on first use from its styles: Restore, Move,
// Size, Minimize, Maximize, Close for a window with a minimise or maximise box,
// else Move and Close. Its commands reach the dialog as WM_SYSCOMMAND. `revert`
// puts the standard menu back and gives null. Null for a window without one.
HMENU GetSystemMenu(HWND window, BOOL revert);

namespace platform::ui {

// The average character width and the height of the dialog's font, in pixels:
// a dialog unit is a quarter of the one across and an eighth of the other.
struct DialogUnits {
  int averageWidth;
  int height;
};
DialogUnits DialogBaseUnits(HWND dialog);

}  // namespace platform::ui
