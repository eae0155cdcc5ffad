// The help engine: the program's help file shown at a topic in a help window
// of the layer's own. The file is HTML with one anchor per context number
// (<a id="131174">); its name is the one the program gives, any extension.
#pragma once

#include <string>

#include "win32/messages.h"
#include "win32/types.h"

inline constexpr UINT HELP_CONTEXT = 0x0001;
inline constexpr UINT HELP_QUIT = 0x0002;

// HELP_CONTEXT shows `helpFile` at the topic `data` (the top when the file has
// no such anchor) and gives TRUE; a file that cannot be read gives FALSE and
// shows nothing. HELP_QUIT closes the help window if `helpFile` is the one it
// shows, and gives TRUE. Other commands give FALSE.
BOOL WinHelpA(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR data);

namespace platform::ui {
// What the help window shows: its file (empty when closed) and topic.
struct HelpState {
  bool shown;
  std::string file;
  ULONG_PTR topic;
};
HelpState CurrentHelp();
}  // namespace platform::ui
