// The serial devices the layer finds, given by the test instead of udev (no
// real USB device here), for the object's life. Set() changes them, as a
// receiver plugged in or pulled out would.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "win32/serial_devices.h"

class ScopedTtys {
 public:
  explicit ScopedTtys(std::vector<platform::TtyRecord> records = {})
      : m_state(std::make_shared<State>()) {
    Set(std::move(records));
    platform::SetTtyEnumeration([state = m_state] {
      std::lock_guard<std::mutex> hold(state->lock);
      ++state->reads;
      return state->records;
    });
  }
  ~ScopedTtys() { platform::SetTtyEnumeration({}); }
  ScopedTtys(const ScopedTtys&) = delete;
  ScopedTtys& operator=(const ScopedTtys&) = delete;

  void Set(std::vector<platform::TtyRecord> records) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->records = std::move(records);
  }
  int Reads() const {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->reads;
  }

 private:
  struct State {
    std::mutex lock;
    std::vector<platform::TtyRecord> records;
    int reads = 0;
  };
  std::shared_ptr<State> m_state;
};

// A USB serial adapter as udev describes it: its by-id name when given.
inline platform::TtyRecord UsbTty(const std::string& devnode, const std::string& sysname,
                                  const std::string& product, const std::string& byId = "") {
  platform::TtyRecord record;
  record.devnode = devnode;
  record.sysname = sysname;
  if (!byId.empty()) record.links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", byId};
  record.product = product;
  record.parentSubsystem = "usb-serial";
  record.parentDriver = "ftdi_sio";
  return record;
}
