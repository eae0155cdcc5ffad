// A symbolic link to the clock's device, for people who want a fixed name
// (e.g. in the [Ports] section of the profile). Removed when it goes.
#pragma once

#include <string>

namespace sim {

class DeviceLink {
 public:
  DeviceLink() = default;
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Makes `link` point to `device`. An existing symbolic link is replaced (a
  // clocksim that was killed leaves one behind); anything else is refused.
  bool Create(const std::string& link, const std::string& device, std::string* error);

  // Removes the link, but only while it still points to our device: someone
  // may have replaced it meanwhile.
  void Remove();

 private:
  std::string m_link;
  std::string m_device;
};

}  // namespace sim
