/*
 * Opens both sides of a pseudo-terminal in the order the system needs: master, grant, unlock, and
 * only then the slave by its name. The first step that fails ends the work and is named in the
 * error.
 */
#include "sim/pty_pair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

bool Fail(const char* step, int savedErrno, std::string* error) {
  if (error) *error = std::string(step) + ": " + std::strerror(savedErrno);
  return false;
}

}  // namespace

bool OpenPtyPair(PtyPair& pty, std::string* error) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master.Valid()) return Fail("posix_openpt", errno, error);
  if (::grantpt(master.Get()) != 0) return Fail("grantpt", errno, error);
  if (::unlockpt(master.Get()) != 0) return Fail("unlockpt", errno, error);

  char name[128];
  // ptsname_r returns its error number, so that is reported rather than errno.
  if (int rc = ::ptsname_r(master.Get(), name, sizeof name); rc != 0) {
    return Fail("ptsname_r", rc, error);
  }
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.Valid()) return Fail("open slave", errno, error);

  // No line discipline between the two sides: no echo, no CR/LF translation,
  // every byte value passes unchanged.
  termios tio{};
  if (::tcgetattr(slave.Get(), &tio) != 0) return Fail("tcgetattr", errno, error);
  ::cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(slave.Get(), TCSANOW, &tio) != 0) return Fail("tcsetattr", errno, error);

  // Reached only when each step has worked, so on failure the caller's pair is left as it was.
  pty.master = std::move(master);
  pty.slave = std::move(slave);
  pty.path = name;
  return true;
}

}  // namespace sim
