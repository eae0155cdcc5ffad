// Window and control styles as dialog templates carry them, with the
// platform's numbers, so that a template means what its resource script meant.
#pragma once

inline constexpr unsigned long WS_POPUP = 0x80000000ul;
inline constexpr unsigned long WS_CHILD = 0x40000000ul;
inline constexpr unsigned long WS_VISIBLE = 0x10000000ul;
inline constexpr unsigned long WS_CAPTION = 0x00C00000ul;
inline constexpr unsigned long WS_BORDER = 0x00800000ul;
inline constexpr unsigned long WS_VSCROLL = 0x00200000ul;
inline constexpr unsigned long WS_SYSMENU = 0x00080000ul;
inline constexpr unsigned long WS_GROUP = 0x00020000ul;
inline constexpr unsigned long WS_TABSTOP = 0x00010000ul;
inline constexpr unsigned long WS_MINIMIZEBOX = 0x00020000ul;  // top-level windows only
inline constexpr unsigned long WS_MAXIMIZEBOX = 0x00010000ul;  // top-level windows only

inline constexpr unsigned long WS_EX_APPWINDOW = 0x00040000ul;

inline constexpr unsigned long DS_SETFONT = 0x00000040ul;
inline constexpr unsigned long DS_MODALFRAME = 0x00000080ul;

inline constexpr unsigned long BS_PUSHBUTTON = 0x0ul;
inline constexpr unsigned long BS_DEFPUSHBUTTON = 0x1ul;
inline constexpr unsigned long BS_GROUPBOX = 0x7ul;

inline constexpr unsigned long ES_LEFT = 0x0ul;
inline constexpr unsigned long ES_AUTOHSCROLL = 0x80ul;

inline constexpr unsigned long SS_LEFT = 0x0ul;
inline constexpr unsigned long SS_ICON = 0x3ul;
inline constexpr unsigned long SS_NOPREFIX = 0x80ul;

inline constexpr unsigned long CBS_DROPDOWN = 0x2ul;
