#include "clocklink/clock_state.h"

#include <iterator>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/settings.h"
#include "framework/oledatetime.h"
#include "win32/systime.h"

namespace {

// Model designations; rows 2 and 3 name the same model.
constexpr const char* kModels[] = {"4410", "4420", "4430", "4430"};

// Commands 0 to 5 name the model; 8 is filled in with the local time.
constexpr const char* kCommands[] = {
    "1,%sXO", "1,%sXT", "1,%sXR", "1,%sXS", "0,0,%sXZ", "1,%sXX", "v", "TU", nullptr, "b0",
};
constexpr int kSetTimeCommand = 8;
constexpr int kLastModelCommand = 5;

}  // namespace

void CClockState::FormatCommand(CString& text, int nCommand) const {
  if (nCommand < 0 || nCommand >= static_cast<int>(std::size(kCommands))) {
    text.Empty();
  } else if (nCommand == kSetTimeCommand) {
    text = COleDateTime::GetCurrentTime().Format("%Y:%m:%d:%H:%MTS");
  } else if (nCommand <= kLastModelCommand) {
    text.Format(kCommands[nCommand], kModels[m_nModel]);
  } else {
    text = kCommands[nCommand];
  }
}

bool CClockState::WriteCommand(CCommPort& port, int nCommand, int nTries) {
  CString text;
  FormatCommand(text, nCommand);

  // Each command starts from empty queues: a stray byte must not pass for an echo.
  if (!port.FlushWrites(3)) {
    return false;
  }
  const DWORD delay = MillisecondsSetting(keys::kCharDelay, keys::kDefaultCharDelay);
  if (text.IsEmpty() || nTries <= 0) {
    return false;
  }

  // A character that never came back makes the whole command fail, even when
  // later characters were echoed: the clock did not get the command we meant.
  bool allEchoed = true;
  for (const char sent : text.str()) {
    bool echoed = false;
    for (int attempt = 0; attempt < nTries && !echoed; ++attempt) {
      if (!port.Write(&sent, 1)) {
        continue;
      }
      Sleep(delay);
      char echo = 0;
      DWORD count = 1;
      echoed = port.Read(&echo, count) && count == 1 && echo == sent;
    }
    allEchoed = allEchoed && echoed;
  }
  return allEchoed;
}
