// CTrayIcon: the program's icon in the notification area, and the two mouse
// events on it that become commands.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "framework/cmdtarget.h"
#include "win32/ui/shell.h"

class CWnd;

class CTrayIcon : public CCmdTarget {
  DECLARE_DYNAMIC(CTrayIcon)

 public:
  // `uID` names the icon, its tip string and its popup menu. Shows nothing.
  explicit CTrayIcon(UINT uID);
  ~CTrayIcon() override;  // removes the icon if it is shown

  // Where mouse events go, as `uCallbackMessage` with (identifier, mouse
  // message). The shell learns of it at the next SetIcon.
  void SetCallbackWindow(CWnd* pWnd, UINT uCallbackMessage);

  // Icon and tip `uID` of the program's resources; 0 removes the icon.
  BOOL SetIcon(UINT uID);
  // Adds the icon, changes it, or removes it (null); `lpTip` null keeps the tip.
  BOOL SetIcon(HICON hIcon, LPCSTR lpTip);
  // A tip that stands in for the icons' own, from the next SetIcon on, until
  // taken back (null): a warning that must outlast changes of icon.
  void SetStandingTip(LPCSTR lpTip);

  // The last run's outcome, for a tip of several lines beside the icon's
  // own: whether runs are on (asked at each change of icon, from `runsOn`),
  // the status as the status line shows it, the port's report of its
  // failure, and what to do about it. Empty texts leave their line out.
  void SetStatus(std::function<bool()> runsOn, const std::string& status, const std::string& report,
                 const std::string& advice);
  // The tip as the icon shows it once a status is set; empty before.
  std::string StatusTip() const;
  // Whether the popup menu's item `nID` shows a check mark, from its next showing on.
  void CheckMenuItem(UINT nID, bool checked);

  // The two parameters of a callback message. A right-button release shows the
  // popup menu at the cursor; a left double-click sends the menu's first
  // command. Gives 1 when it acted on the event.
  virtual LRESULT HandleNotification(WPARAM wParam, LPARAM lParam);

 protected:
  NOTIFYICONDATA m_nid;

 private:
  CHAR m_szStandingTip[64] = {};
  bool m_bTipShown = false;  // the shell holds a tip that an empty one must clear
  std::function<bool()> m_runsOn;  // set with the first status
  std::string m_strStatus;
  std::string m_strReport;
  std::string m_strAdvice;
  std::set<UINT> m_checkedItems;
};
