// CClockState: the GPS clock's commands, and sending one with every character
// echoed back.
#pragma once

#include "framework/cstring.h"

class CCommPort;

class CClockState {
 public:
  CClockState() = default;

  // A number outside 0 to 9 gives the empty text.
  void FormatCommand(CString& text, int nCommand) const;

  // True only when every character of the command came back as its echo.
  // A refused read start passes through as MessageText{"ReadFile"}.
  bool WriteCommand(CCommPort& port, int nCommand, int nTries);

 private:
  int m_nModel = 0;
};
