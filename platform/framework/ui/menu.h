// CMenu: a menu handle owned by a framework object.
#pragma once

#include <map>
#include <memory>

#include "framework/cmdtarget.h"
#include "win32/ui/menu.h"

class CMenu : public CObject {
  DECLARE_DYNAMIC(CMenu)

 public:
  CMenu() = default;
  ~CMenu() override;  // destroys the menu it holds
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  HMENU m_hMenu = nullptr;
  HMENU GetSafeHmenu() const { return m_hMenu; }

  BOOL LoadMenu(UINT id);  // from the program's resources
  BOOL DestroyMenu();
  BOOL Attach(HMENU menu);
  HMENU Detach();

  // The popup at `position`, as an object that lives as long as this one holds
  // its menu; null when that item opens no popup.
  CMenu* GetSubMenu(int position) const;
  UINT GetMenuItemCount() const;
  UINT GetMenuItemID(int position) const;
  BOOL SetDefaultItem(UINT item, BOOL byPosition = FALSE);
  BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, LPCSTR text = nullptr);
  BOOL DeleteMenu(UINT position, UINT flags);
  UINT CheckMenuItem(UINT item, UINT check);  // the previous state; all bits set: no item
  UINT GetMenuState(UINT item, UINT flags) const;

 private:
  void ForgetPopups() const;

  // Objects that look at this menu's popups; they never own them.
  mutable std::map<HMENU, std::unique_ptr<CMenu>> m_popups;
};
