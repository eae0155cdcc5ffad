// What a person can do about a failed run, in plain words. The runs' own
// failure texts stay as they are in the status line; this goes beside them
// where people look for help: the tray icon's tip and the history's cause.
#pragma once

#include <string>
#include <string_view>

namespace advice {

// The advice for a run's status text (its first line decides; a note the
// program added after it, such as the history's own problem, is passed
// over), naming `port` where the remedy concerns it. Empty for a status
// without a remedy, a success among them.
std::string For(std::string_view status, std::string_view port);

// `status` without its line ends, then the advice after it as a sentence of
// its own: what a record's cause holds. `status` alone when there is none.
std::string WithAdvice(std::string_view status, std::string_view port);

}  // namespace advice
