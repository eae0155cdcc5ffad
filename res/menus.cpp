/*
 * Holds a menu as nested constant tables and finds it by number. The MenuResource points at a
 * single top item, whose popup leads to the commands.
 */
#include <algorithm>
#include <iterator>

#include "res/ui_resources.h"

namespace res {
namespace {

// Menu 131: the tray icon's menu. Its number is also the tray icon's identifier.
const MenuItemResource kClockItems[] = {
    {32773, "&Configure", nullptr, 0},
    {0, nullptr, nullptr, 0},
    {32771, "&Start", nullptr, 0},
    {32772, "S&top", nullptr, 0},
    {0, nullptr, nullptr, 0},
    {32775, "&History...", nullptr, 0},
    {32776, "Set to the &Millisecond", nullptr, 0},
    {32777, "Calibrate &Receiver...", nullptr, 0},
    {0, nullptr, nullptr, 0},
    {32774, "E&xit", nullptr, 0},
};
// The top item carries no command; its popup holds ten rows, seven commands and three separators,
// so a caller must step into it.
const MenuItemResource kTrayMenu[] = {
    {0, "Clock", kClockItems, std::size(kClockItems)},
};

const MenuResource kMenus[] = {
    {131, kTrayMenu, std::size(kTrayMenu)},
};

}  // namespace

const MenuResource* FindMenu(unsigned id) {
  // 131 gives the only row; any other number gives null.
  auto it = std::find_if(std::begin(kMenus), std::end(kMenus),
                         [id](const MenuResource& menu) { return menu.id == id; });
  return it != std::end(kMenus) ? it : nullptr;
}

}  // namespace res
