/*
 * Owns at most one symbolic link: Create makes it and remembers both paths, and Remove, which the
 * destructor also runs, uses them to decide whether to delete it.
 */
#include "sim/device_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

bool IsLinkTo(const std::string& link, const std::string& device) {
  char target[4096];
  // readlink cuts a long target without an error, so a result that fills the buffer may be
  // incomplete and counts as no match.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof target &&
         device == std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

DeviceLink::~DeviceLink() { Remove(); }

bool DeviceLink::Create(const std::string& link, const std::string& device, std::string* error) {
  Remove();
  struct stat st{};
  // lstat looks at the link itself, so one whose device is gone is still found.
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      if (error) *error = link + " exists and is not a symbolic link; not replacing it";
      return false;
    }
    if (::unlink(link.c_str()) != 0) {
      const int err = errno;
      if (error) *error = "cannot replace " + link + ": " + std::strerror(err);
      return false;
    }
  }
  if (::symlink(device.c_str(), link.c_str()) != 0) {
    const int err = errno;
    if (error) *error = "cannot make " + link + ": " + std::strerror(err);
    return false;
  }
  // Remembered only on success, so that after a failed Create Remove deletes nothing.
  m_link = link;
  m_device = device;
  return true;
}

void DeviceLink::Remove() {
  if (m_link.empty()) return;
  if (IsLinkTo(m_link, m_device)) ::unlink(m_link.c_str());
  m_link.clear();
  m_device.clear();
}

}  // namespace sim
