// Private-profile (INI) files with the platform's semantics: sections and keys
// case-insensitive, first match wins, values trimmed, other lines and comments
// kept in order. Writes replace the file atomically under an advisory lock.
//
// A file name without a directory lives in $XDG_CONFIG_HOME, else ~/.config
// (created when missing).
#pragma once

#include <string>

#include "win32/types.h"

// Copies the value (or the default, or "" for a null default) into buffer, cut to
// size - 1 characters; returns the number of characters copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName);

// Leading white space, a sign and leading digits, as the platform parses them.
// A missing key or an empty value gives the default.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR fileName);

// A null key deletes the section; a null value deletes the key.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

namespace platform {
// The full path that a profile file name stands for.
std::string ProfilePath(const std::string& fileName);
}  // namespace platform
