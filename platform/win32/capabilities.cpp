#include "win32/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// No libcap: the two system calls take these structures as they are.
struct CapabilitySets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};

  bool Empty() const {
    for (const auto& word : data)
      if ((word.effective | word.permitted | word.inheritable) != 0) return false;
    return true;
  }
};

int ReadSets(CapabilitySets& sets) {
  return ::syscall(SYS_capget, &sets.header, sets.data) == 0 ? 0 : errno;
}

// Dropping from the bounding set needs CAP_SETPCAP in the effective set, so
// this goes before the sets are emptied. A process without that right keeps
// its bounding set: it has nothing left that an exec could raise from it.
int ShrinkBoundingSet() {
  for (int cap = 0;; ++cap) {
    const int held = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) return errno == EINVAL ? 0 : errno;  // EINVAL: past the kernel's last one
    if (held == 0) continue;
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return errno == EPERM ? 0 : errno;
  }
}

bool AmbientEmpty() {
  for (int cap = 0;; ++cap) {
    const int held = ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0);
    if (held < 0) return true;  // past the last one, or a kernel without ambient capabilities
    if (held == 1) return false;
  }
}

// Needs no right, and holds for this process and all it starts from now on.
int ForbidNewPrivileges() {
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 ? 0 : errno;
}

int EmptySets() {
  CapabilitySets sets;
  if (const int err = ReadSets(sets)) return err;
  // A process that holds nothing changes nothing, so that a service whose
  // system-call filter refuses capset (it never needed it) still runs.
  if (sets.Empty() && AmbientEmpty()) return 0;

  if (const int err = ShrinkBoundingSet()) return err;
  // The capset below would empty it as well (an ambient capability goes with
  // its permitted or inheritable bit); cleared by name, the outcome does not
  // rest on that rule alone.
  if (!AmbientEmpty() && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
  CapabilitySets none;
  if (::syscall(SYS_capset, &none.header, none.data) != 0) return errno;

  // What the kernel now says, not what was asked of it.
  if (const int err = ReadSets(sets)) return err;
  return sets.Empty() && AmbientEmpty() ? 0 : EPERM;
}

}  // namespace

int GiveUpCapabilities() {
  if (const int err = EmptySets()) return err;
  return ForbidNewPrivileges();
}

}  // namespace platform
