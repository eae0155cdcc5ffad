/*
 * Empties the environment, fills closed standard descriptors, then tightens the umask.
 */
#include "settime/clean_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace settime {

bool CleanStart() {
  if (clearenv() != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // open gives the lowest free number, and those below `fd` are already taken, so it should be
    // `fd` itself.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) return false;
  }
  umask(077);
  return true;
}

}  // namespace settime
