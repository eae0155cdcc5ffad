/*
 * Keeps a failed step's name with the system's text for its error code, and joins the two on
 * request. Each object owns its own message buffer, which a copy duplicates and the destructor
 * frees; a null pointer means no text.
 */
#include "clocklink/win32_err.h"

#include <cstring>

#include "win32/error.h"

CWin32Err::CWin32Err(const char* operation) : CWin32Err(GetLastError(), operation) {}

// The code is taken by the delegating constructor's argument, before anything
// of this object is built.
CWin32Err::CWin32Err(DWORD code, const char* operation)
    : m_strOperation(operation != nullptr ? operation : "") {
  // With ALLOCATE_BUFFER the argument is the address of the pointer to fill, hence the cast.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                     FORMAT_MESSAGE_FROM_SYSTEM,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&m_pszMessage), 0,
                 nullptr);
}

CWin32Err::CWin32Err(const CWin32Err& other) : m_strOperation(other.m_strOperation) {
  if (other.m_pszMessage != nullptr) {
    const std::size_t length = std::strlen(other.m_pszMessage);
    // The extra zeroed byte ends the string, since only length bytes are copied.
    m_pszMessage = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, length + 1));
    if (m_pszMessage != nullptr) {
      std::memcpy(m_pszMessage, other.m_pszMessage, length);
    }
  }
}

CWin32Err::~CWin32Err() {
  if (m_pszMessage != nullptr) {
    LocalFree(m_pszMessage);
  }
}

bool CWin32Err::GetText(std::string& text) const {
  text = m_strOperation;
  text += '\n';
  if (m_pszMessage != nullptr) {
    text += m_pszMessage;
  }
  return m_pszMessage != nullptr;
}
