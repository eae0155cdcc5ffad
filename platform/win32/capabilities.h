// Giving up the process's capabilities for good, for the runs that only read
// the clock: an installed program may have been started with rights it needs
// only to set it, and a port or a profile is no place to hold them.
#pragma once

namespace platform {

// Empties the effective, permitted, inheritable and ambient sets, and the
// bounding set too when the process may shrink it (CAP_SETPCAP), so that not
// even a later exec as root brings a capability back; then sets no_new_privs,
// so that no exec of a set-user-ID program or of one with file capabilities
// (the clock helper) gains any either. 0 when every set that could be emptied
// is empty and no_new_privs is set, else the errno of the step that failed.
int GiveUpCapabilities();

}  // namespace platform
