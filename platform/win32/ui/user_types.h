// Handle and record types of the platform's user-interface calls.
#pragma once

#include <cstdint>

#include "win32/messages.h"
#include "win32/types.h"

using CHAR = char;
using UINT_PTR = std::uintptr_t;

// A separate tag type for each handle makes the compiler refuse an HMENU where an HICON is wanted.
struct HICON__;
using HICON = HICON__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPCRECT = const RECT*;

// A resource named by number rather than by text.
inline LPCSTR MAKEINTRESOURCEA(WORD id) {
  // The result holds a number, not an address: test it with IS_INTRESOURCE before reading it as
  // text.
  return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCSTR name) {
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

inline constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t value) {
  return static_cast<WORD>((value >> 16) & 0xFFFF);
}
// Widened before the shift, as a high word of 0x8000 or more would overflow int. HIWORD and LOWORD
// undo it.
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}
