/*
 * Holds one menu handle and destroys it with the object unless Detach gives it up first. Popups
 * are handed out as wrappers cached by handle; they are detached before being dropped, because a
 * wrapper's destructor would otherwise destroy a popup that belongs to this menu. Detaching,
 * destroying or deleting an item empties that cache, so pointers from GetSubMenu are invalid
 * afterwards.
 */
#include "framework/ui/menu.h"

#include "framework/ui/instance.h"

IMPLEMENT_DYNAMIC(CMenu, CObject)

CMenu::~CMenu() { DestroyMenu(); }

BOOL CMenu::LoadMenu(UINT id) {
  // Loading over a held menu would lose the only reference to it.
  if (m_hMenu) return FALSE;
  m_hMenu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(static_cast<WORD>(id)));
  return m_hMenu ? TRUE : FALSE;
}

BOOL CMenu::DestroyMenu() {
  ForgetPopups();
  if (!m_hMenu) return FALSE;
  // Detach clears m_hMenu first, so the destructor finds nothing left to destroy.
  return ::DestroyMenu(Detach());
}

BOOL CMenu::Attach(HMENU menu) {
  if (m_hMenu || !menu) return FALSE;
  m_hMenu = menu;
  return TRUE;
}

HMENU CMenu::Detach() {
  ForgetPopups();
  HMENU menu = m_hMenu;
  m_hMenu = nullptr;
  return menu;
}

CMenu* CMenu::GetSubMenu(int position) const {
  HMENU popup = ::GetSubMenu(m_hMenu, position);
  if (!popup) return nullptr;
  // Asking twice for the same popup gives the same object.
  std::unique_ptr<CMenu>& wrapper = m_popups[popup];
  if (!wrapper) {
    wrapper = std::make_unique<CMenu>();
    wrapper->Attach(popup);
  }
  return wrapper.get();
}

UINT CMenu::GetMenuItemCount() const {
  return static_cast<UINT>(::GetMenuItemCount(m_hMenu));
}

UINT CMenu::GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }

BOOL CMenu::SetDefaultItem(UINT item, BOOL byPosition) {
  return ::SetMenuDefaultItem(m_hMenu, item, static_cast<UINT>(byPosition));
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  return ::AppendMenuA(m_hMenu, flags, idOrPopup, text);
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags) {
  ForgetPopups();  // the item removed may have been a popup one of them looks at
  return ::DeleteMenu(m_hMenu, position, flags);
}

UINT CMenu::CheckMenuItem(UINT item, UINT check) {
  return static_cast<UINT>(::CheckMenuItem(m_hMenu, item, check));
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }

void CMenu::ForgetPopups() const {
  // Detach makes each wrapper forget its own nested popups first.
  for (auto& [handle, wrapper] : m_popups) wrapper->Detach();
  m_popups.clear();
}
