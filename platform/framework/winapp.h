// CWinApp: the application object, the names formed from the executable, the
// application profile, and message boxes.
#pragma once

#include <functional>
#include <string>

#include "framework/cstring.h"
#include "win32/types.h"

inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_ICONERROR = 0x0010;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;
inline constexpr UINT MB_ICONMASK = 0x00F0;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class CWinApp {
 public:
  // Registers the object as the application. A null name lets the names be
  // formed from the executable (SetNamesFromPath / AfxWinInit).
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return 0; }

  // Forms m_pszAppName, m_pszHelpFilePath and m_pszProfileName from the
  // executable's full path: the extension is what follows the last "." of the
  // file name only; the file title follows the last "\", "/" or ":".
  void SetNamesFromPath(const char* modulePath);
  // Sets or clears (null) the profile file name; the object keeps its own copy.
  void SetProfileName(const char* profileName);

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

 private:
  std::string m_appName, m_helpPath, m_profileName, m_exeName;
  bool m_bAppNameGiven = false;  // named by the constructor: the executable does not rename it
};

// The registered application object, or null.
CWinApp* AfxGetApp();

// Forms the names of the application from /proc/self/exe.
BOOL AfxWinInit(CWinApp* app);

// A modal message box with the application's name as caption. MB_OK without an
// icon gets the exclamation icon. Returns the button chosen.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);

// Who shows message boxes: the user-interface layer installs a real box, tests a
// recorder; without either the text goes to standard error and IDOK comes back.
using MessageBoxHandler = std::function<int(const char* text, const char* caption, UINT type)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);  // returns the previous one
