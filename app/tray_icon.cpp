#include "app/tray_icon.h"

#include <cstring>
#include <utility>

#include "framework/cstring.h"
#include "framework/ui/instance.h"
#include "framework/ui/menu.h"
#include "framework/ui/wnd.h"
#include "win32/ui/icon.h"
#include "win32/ui/window.h"

IMPLEMENT_DYNAMIC(CTrayIcon, CCmdTarget)

namespace {

// The string `nID` of the program's table, cut to fit the tip with its terminator.
void LoadTip(UINT nID, CHAR (&szTip)[64]) {
  CString strTip;
  strTip.LoadString(nID);
  std::strncpy(szTip, strTip.GetString(), sizeof szTip - 1);
  szTip[sizeof szTip - 1] = '\0';
}

// A text's lines on one, without its line ends.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

CTrayIcon::CTrayIcon(UINT uID) {
  std::memset(&m_nid, 0, sizeof m_nid);
  m_nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
  m_nid.uID = uID;
  LoadTip(uID, m_nid.szTip);
}

CTrayIcon::~CTrayIcon() { SetIcon(0); }

void CTrayIcon::SetCallbackWindow(CWnd* pWnd, UINT uCallbackMessage) {
  m_nid.hWnd = pWnd ? pWnd->GetSafeHwnd() : nullptr;
  m_nid.uCallbackMessage = uCallbackMessage;
}

BOOL CTrayIcon::SetIcon(UINT uID) {
  HICON hIcon = nullptr;
  if (uID) {
    if (m_szStandingTip[0])
      std::memcpy(m_nid.szTip, m_szStandingTip, sizeof m_nid.szTip);
    else
      LoadTip(uID, m_nid.szTip);
    hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(static_cast<WORD>(uID)));
  }
  return SetIcon(hIcon, nullptr);
}

BOOL CTrayIcon::SetIcon(HICON hIcon, LPCSTR lpTip) {
  DWORD dwMessage;
  m_nid.uFlags = 0;
  if (hIcon) {
    dwMessage = m_nid.hIcon ? NIM_MODIFY : NIM_ADD;
    m_nid.hIcon = hIcon;
    m_nid.uFlags = NIF_ICON;
  } else {
    if (!m_nid.hIcon) return TRUE;  // nothing shown, nothing to remove
    dwMessage = NIM_DELETE;
  }

  if (lpTip) {
    std::strncpy(m_nid.szTip, lpTip, sizeof m_nid.szTip - 1);
    m_nid.szTip[sizeof m_nid.szTip - 1] = '\0';
  }
  // Without NIF_TIP the shell keeps the tip it has, so an empty one is sent
  // only to clear a tip shown before.
  if (m_nid.szTip[0] || (m_bTipShown && dwMessage == NIM_MODIFY)) m_nid.uFlags |= NIF_TIP;
  if (m_nid.uCallbackMessage && m_nid.hWnd) m_nid.uFlags |= NIF_MESSAGE;

  const BOOL bResult = ::Shell_NotifyIconA(dwMessage, &m_nid);
  if (dwMessage == NIM_DELETE || !bResult) m_nid.hIcon = nullptr;
  if (bResult && (m_nid.uFlags & NIF_TIP)) m_bTipShown = m_nid.szTip[0] != '\0';
  if (!m_nid.hIcon) m_bTipShown = false;
  // The record's tip holds 63 characters; the status and its advice need more.
  if (m_nid.hIcon && m_runsOn) {
    platform::ui::SetNotifyIconTip(m_nid.hWnd, m_nid.uID, StatusTip().c_str());
  }
  return bResult;
}

void CTrayIcon::SetStatus(std::function<bool()> runsOn, const std::string& status, const std::string& report,
                          const std::string& advice) {
  m_runsOn = std::move(runsOn);
  m_strStatus = OneLine(status);
  m_strReport = OneLine(report);
  m_strAdvice = OneLine(advice);
}

std::string CTrayIcon::StatusTip() const {
  if (!m_runsOn) return {};
  std::string tip = m_runsOn() ? "Horalink: synchronising" : "Horalink: stopped";
  for (const std::string* line : {&m_strStatus, &m_strReport})
    if (!line->empty()) tip += "\n" + *line;
  if (!m_strAdvice.empty()) tip += "\nWhat to do: " + m_strAdvice;
  if (m_szStandingTip[0]) tip += std::string("\n") + m_szStandingTip;
  return tip;
}

void CTrayIcon::SetStandingTip(LPCSTR lpTip) {
  std::strncpy(m_szStandingTip, lpTip ? lpTip : "", sizeof m_szStandingTip - 1);
  m_szStandingTip[sizeof m_szStandingTip - 1] = '\0';
}

void CTrayIcon::CheckMenuItem(UINT nID, bool checked) {
  if (checked)
    m_checkedItems.insert(nID);
  else
    m_checkedItems.erase(nID);
}

LRESULT CTrayIcon::HandleNotification(WPARAM wParam, LPARAM lParam) {
  const UINT uMouseMsg = static_cast<UINT>(lParam);
  if (static_cast<UINT>(wParam) != m_nid.uID ||
      (uMouseMsg != WM_RBUTTONUP && uMouseMsg != WM_LBUTTONDBLCLK))
    return 0;

  // Loaded afresh for every event, so the menu is always the resource's.
  CMenu menu;
  if (!menu.LoadMenu(m_nid.uID)) return 0;
  CMenu* pSubMenu = menu.GetSubMenu(0);
  if (!pSubMenu) {
    menu.DestroyMenu();
    return 0;
  }

  if (uMouseMsg == WM_RBUTTONUP) {
    pSubMenu->SetDefaultItem(0, TRUE);
    for (const UINT nID : m_checkedItems) pSubMenu->CheckMenuItem(nID, MF_BYCOMMAND | MF_CHECKED);
    POINT pos{};
    ::GetCursorPos(&pos);
    // Without the foreground the menu would stay open after a click elsewhere.
    ::SetForegroundWindow(m_nid.hWnd);
    ::TrackPopupMenu(pSubMenu->GetSafeHmenu(), 0, pos.x, pos.y, 0, m_nid.hWnd, nullptr);
  } else {
    ::SendMessageA(m_nid.hWnd, WM_COMMAND, pSubMenu->GetMenuItemID(0), 0);
  }

  menu.DestroyMenu();
  return 1;
}
