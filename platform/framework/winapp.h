// CWinApp: the application object, the names formed from the executable, the
// application profile, and message boxes.
#pragma once

#include <functional>
#include <string>

#include "framework/cmdtarget.h"
#include "framework/cstring.h"
#include "win32/message_box.h"
#include "win32/ui/help.h"
#include "win32/types.h"

class CWnd;

class CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)

 public:
  // Registers the object as the application. A null name lets the names be
  // formed from the executable (SetNamesFromPath / AfxWinInit).
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitApplication() { return TRUE; }
  virtual BOOL InitInstance() { return FALSE; }
  // Writes nothing: the program keeps no recent-file list or other framework entries.
  virtual int ExitInstance() { return 0; }

  // The look of the program's controls is the desktop's own here; kept for the
  // start-up steps that call it. Always TRUE.
  BOOL Enable3dControlsStatic() { return TRUE; }

  // Help through the main window (CWnd::WinHelp), which shows the box "Failed
  // to launch help." when the help file cannot be shown. Needs the user
  // interface, as does the help command: the help context of the window around
  // the focus (WM_COMMANDHELP), shown through WinHelp.
  void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);
  void OnHelp();

  // Forms m_pszAppName, m_pszHelpFilePath and m_pszProfileName from the
  // executable's full path: the extension is what follows the last "." of the
  // file name only; the file title follows the last "\", "/" or ":".
  void SetNamesFromPath(const char* modulePath);
  // Sets or clears (null) the profile file name; the object keeps its own copy.
  void SetProfileName(const char* profileName);
  // Whether m_pszAppName was given at construction rather than formed from
  // the executable's name.
  bool AppNameGiven() const { return m_bAppNameGiven; }

  CString GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultValue = nullptr);
  UINT GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue);
  BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value);
  BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value);

  // Null until formed. They point into the object's own storage.
  const char* m_pszAppName = nullptr;
  const char* m_pszHelpFilePath = nullptr;
  const char* m_pszProfileName = nullptr;
  const char* m_pszExeName = nullptr;
  const char* m_pszRegistryKey = nullptr;  // never set: the profile is always the INI file

  // The application's main window: owner of the framework's boxes and target
  // of help. Cleared when that window is destroyed.
  CWnd* m_pMainWnd = nullptr;

 private:
  // The layer looks up [Ports] in the registered application's profile.
  void PublishProfileName() const;

  std::string m_appName, m_helpPath, m_profileName, m_exeName;
  bool m_bAppNameGiven = false;  // named by the constructor: the executable does not rename it
};

// The registered application object, or null.
CWinApp* AfxGetApp();

// Forms the names of the application from the whole path of /proc/self/exe,
// however long, whose whole file name is the title (executables here have no
// extension). FALSE, with the last error, when the path cannot be read whole.
BOOL AfxWinInit(CWinApp* app);

// The framework's start: AfxWinInit, InitApplication and InitInstance of the
// application; when InitInstance gives FALSE no message loop runs, a main window
// still set is destroyed, and ExitInstance's value is returned. Needs the user
// interface.
int AfxWinMain(CWinApp* app);

// The main window of the application, or null.
CWnd* AfxGetMainWnd();

// A modal message box with the application's name as caption. MB_OK without an
// icon gets the exclamation icon. Returns the button chosen; without a handler
// (SetMessageBoxHandler) the text goes to standard error and IDOK comes back.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
