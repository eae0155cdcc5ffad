#include <algorithm>
#include <iterator>

#include "res/ui_resources.h"

// Drawn for Horalink in the 16-colour palette: a white clock face with hands at
// three o'clock; 128 with a black rim, 130 under a red ring and bar (stopped, or
// the last run failed), 131 with a green rim (the last run succeeded).
#include "res/icons/icon128_16.xpm"
#include "res/icons/icon128_32.xpm"
#include "res/icons/icon130_16.xpm"
#include "res/icons/icon130_32.xpm"
#include "res/icons/icon131_16.xpm"
#include "res/icons/icon131_32.xpm"

namespace res {
namespace {

const IconImageResource kClock[] = {{16, icon128_16_xpm}, {32, icon128_32_xpm}};
const IconImageResource kClockStopped[] = {{16, icon130_16_xpm}, {32, icon130_32_xpm}};
const IconImageResource kClockSet[] = {{16, icon131_16_xpm}, {32, icon131_32_xpm}};

const IconResource kIcons[] = {
    {128, kClock, std::size(kClock)},
    {130, kClockStopped, std::size(kClockStopped)},
    {131, kClockSet, std::size(kClockSet)},
};

}  // namespace

const IconResource* FindIcon(unsigned id) {
  auto it = std::find_if(std::begin(kIcons), std::end(kIcons),
                         [id](const IconResource& icon) { return icon.id == id; });
  return it != std::end(kIcons) ? it : nullptr;
}

}  // namespace res
