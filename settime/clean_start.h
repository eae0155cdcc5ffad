// What a program that holds a privilege does before anything else.
#pragma once

namespace settime {

// Takes nothing in from whoever started it: the environment is cleared (no
// locale, time zone or library path of the caller's choosing), and descriptors
// 0, 1 and 2 are made to exist, so that no file it opens can land on one
// the caller left closed and receive its messages. False when that fails.
bool CleanStart();

}  // namespace settime
