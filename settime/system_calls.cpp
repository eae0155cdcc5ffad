// The kernel's clock calls and syslog, for the installed helper.
#include <pwd.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "settime/serve.h"

namespace settime {
namespace {

std::string NameOf(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name;
}

}  // namespace

System RealSystem() {
  System system;
  system.now = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  };
  system.step = [](const timespec& when) {
    return clock_settime(CLOCK_REALTIME, &when) == 0 ? 0 : errno;
  };
  system.slew = [](const timeval& delta, timeval& left) {
    return adjtime(&delta, &left) == 0 ? 0 : errno;
  };
  system.log = [](int priority, const std::string& message) {
    // Who changed the clock matters to whoever audits logins: the private
    // authorisation log, as su and sudo use.
    openlog("horalink-settime", LOG_PID, LOG_AUTHPRIV);
    syslog(priority, "%s", message.c_str());
    closelog();
  };
  system.uid = getuid();
  system.userName = NameOf(system.uid);
  return system;
}

}  // namespace settime
