// CWin32Err: names a failed system step and carries the system's message text
// for the last-error code that was current when it was built.
#pragma once

#include <string>

#include "win32/types.h"

class CWin32Err {
 public:
  // Build at the failing step, before any other call can change the last error.
  explicit CWin32Err(const char* operation);
  CWin32Err(const CWin32Err& other);
  CWin32Err& operator=(const CWin32Err&) = delete;
  ~CWin32Err();

  // text = operation + "\n" + the system's text (if any); true when a system text exists.
  bool GetText(std::string& text) const;

 private:
  CWin32Err(DWORD code, const char* operation);

  char* m_pszMessage = nullptr;  // owned, from the system's message formatter
  std::string m_strOperation;
};
