// The D-Bus notification area (StatusNotifierItem hosts: KDE Plasma, XFCE's
// Status Tray, LXQt, waybar, GNOME's AppIndicator extension), as far as the
// tray needs to know of it beside what Qt does.
#pragma once

#include <functional>

namespace platform::ui::detail {

// Whether Qt shows this process's tray icons as StatusNotifierItems rather
// than as XEmbed windows (or not at all). Asked right after an icon is shown.
bool ShownAsStatusNotifierItems();

// Whether a StatusNotifierWatcher is on the session bus now: without it no
// host shows an item, whatever an XEmbed tray beside it may hold.
bool StatusNotifierWatcherPresent();

// Calls `gone` each time the watcher leaves the session bus (its panel ended,
// crashed or dropped its tray), from the event loop. Set once; later calls
// replace the function.
void OnStatusNotifierWatcherGone(std::function<void()> gone);

}  // namespace platform::ui::detail
