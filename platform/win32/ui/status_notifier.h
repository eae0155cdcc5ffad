// The D-Bus notification area (StatusNotifierItem hosts: KDE Plasma, XFCE's
// Status Tray, LXQt, waybar, GNOME's AppIndicator extension), as far as the
// tray needs to know of it beside what Qt does.
//
// The watcher (a name on the session bus) keeps the list of items; hosts show
// them. The two may live in different processes: KDE's watcher is in kded and
// outlives plasmashell, its host, and says a host is registered even with
// none. So what counts is a host that can be seen, not the watcher's word.
#pragma once

#include <QIcon>
#include <QString>
#include <functional>

namespace platform::ui::detail {

enum class WatcherAnswer {
  kAbsent,  // no watcher on the bus (or no bus)
  kSilent,  // a watcher that does not answer: hung, or busy past the wait
  kNoHost,  // a watcher without a host
  kHost,    // a watcher with a host
};

// Asks the watcher whether a host is registered, waiting 1 s at the most: a
// hung watcher must not hold up the program.
WatcherAnswer AskStatusNotifierWatcher();

// The D-Bus connection of the item Qt made for the tray icon shown last, or
// an empty name when Qt shows it otherwise (as an XEmbed window, or nowhere).
// Asked right after the icon is shown; each item is found once.
QString TakeNewStatusNotifierItem();

// What the item shows, asked each time a host reads it.
struct ItemLooks {
  std::function<QString()> title;
  std::function<QString()> tip;
  std::function<QIcon()> icon;
};

// Serves `looks.title()` as the item's title, and as its tooltip's title
// while `looks.tip()` is empty: Qt gives the executable's name for the one and
// nothing for the other. Registers the item again whenever another watcher
// takes the name over, which Qt does not. Each connection that reads the
// item's properties counts as a host while it lives. The item goes with its
// tray icon.
void AdoptStatusNotifierItem(const QString& connection, ItemLooks looks);

// Whether a host is believed to show the item: the watcher says one is
// registered and, unless the watcher has been heard announcing hosts, one can
// be seen (a StatusNotifierHost name on the bus, or a live connection that has
// read the item). False from the moment the watcher is replaced or leaves, or
// the last host seen goes, until one is known again.
bool StatusNotifierHostRegistered();

// Starts listening to the watcher (once; `answer` is what it said last) and
// calls `changed` from the event loop whenever what the watcher says changes:
// a host registers or the last one leaves (its name or its connection gone),
// the watcher leaves, another takes its name, or a silent watcher answers. Later calls replace the function.
void OnStatusNotifierHostsChanged(WatcherAnswer answer,
                                  std::function<void(WatcherAnswer)> changed);

}  // namespace platform::ui::detail
