// A pseudo-terminal in raw mode: the clock talks on the master, programs open
// the slave by its path.
#pragma once

#include <string>

#include "platform/win32/unique_fd.h"

namespace sim {

using platform::UniqueFd;

struct PtyPair {
  UniqueFd master;  // non-blocking, close-on-exec
  // Kept open for the simulator's whole life: without it, every time the
  // program closes its side between runs the master would see a hang-up.
  UniqueFd slave;
  std::string path;
};

// False with a reason ("posix_openpt: ...") on failure.
bool OpenPtyPair(PtyPair& pty, std::string* error);

}  // namespace sim
