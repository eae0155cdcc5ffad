// Message boxes as the kernel side knows them: their types and answers, and
// whoever shows them. The user-interface side installs a real box; tests
// install a recorder; without either nobody is there to ask.
#pragma once

#include <functional>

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

using MessageBoxHandler = std::function<int(const char* text, const char* caption, UINT type)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);  // returns the previous one

namespace platform {
// The handler in force (a copy, so that a box may open another), or an empty one.
MessageBoxHandler CurrentMessageBoxHandler();
}  // namespace platform
