// The serial devices present, for a person choosing a port: from udev, the
// devices named under /dev/serial/by-id/ first, then the USB, CDC-ACM and
// on-chip (AMBA) lines without such a name, then the ttyS lines that have a
// real UART behind them. One entry per device, in that order.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct SerialDevice {
  std::string path;    // what to store: the by-id name when the device has one, else the device
  std::string device;  // the device node, e.g. /dev/ttyUSB0
  // For a person: udev's description, "u-blox 7 GPS receiver (ttyACM0)";
  // without one, "by-id name (ttyUSB0)"; else the device.
  std::string label;
};

// The device node a port name (COMn, a by-id name, a path) opens, its links
// followed; the name as it resolves when it leads nowhere.
std::string PortDeviceNode(const std::string& name);

// Read afresh at each call: a receiver plugged in meanwhile is there. Empty
// when udev cannot be asked.
std::vector<SerialDevice> SerialDevicesPresent();

// What udev says of one tty, as much as the list needs.
struct TtyRecord {
  std::string devnode;             // /dev/ttyUSB0
  std::string sysname;             // ttyUSB0
  std::vector<std::string> links;  // its symbolic links, as udev lists them
  std::string product;             // the USB product, or empty
  std::string parentSubsystem;     // of the device the tty hangs off ("usb", "pnp", "platform"), or empty
  std::string parentDriver;        // that device's driver ("serial8250"), or empty
};

// The seam for tests: while set, the records come from `source` instead of
// udev. An empty function puts udev back.
using TtyEnumeration = std::function<std::vector<TtyRecord>()>;
void SetTtyEnumeration(TtyEnumeration source);

// The list's rules on given records (SerialDevicesPresent on udev's).
std::vector<SerialDevice> SerialDevicesFrom(const std::vector<TtyRecord>& records);

}  // namespace platform
