// The list of serial devices present, from records given through the layer's
// seam as udev would give them: which ttys are offered, in which order, under
// which name, and what is stored when one is chosen.
#include "win32/serial_devices.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tty_enumeration.h"

namespace {

using platform::SerialDevice;
using platform::TtyRecord;

TtyRecord Tty(const std::string& sysname, const std::string& parentSubsystem,
              const std::string& parentDriver) {
  TtyRecord record;
  record.devnode = "/dev/" + sysname;
  record.sysname = sysname;
  record.parentSubsystem = parentSubsystem;
  record.parentDriver = parentDriver;
  return record;
}

// The machine as a person might have it: two adapters with by-id names, two
// without, a receiver on CDC-ACM, an on-chip UART, a real and a placeholder
// 8250 line, and the consoles every system has. Given out of order.
std::vector<TtyRecord> Machine() {
  return {
      Tty("tty0", "", ""),
      Tty("ttyS4", "platform", "serial8250"),
      UsbTty("/dev/ttyUSB10", "ttyUSB10", "CP2102 USB to UART Bridge Controller"),
      Tty("ttyS0", "pnp", "serial"),
      UsbTty("/dev/ttyACM0", "ttyACM0", "u-blox GNSS receiver",
             "/dev/serial/by-id/usb-u-blox_AG_GNSS_receiver-if00"),
      Tty("ttyAMA0", "amba", "uart-pl011"),
      UsbTty("/dev/ttyUSB2", "ttyUSB2", ""),
      UsbTty("/dev/ttyUSB1", "ttyUSB1", "", "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0"),
      UsbTty("/dev/ttyUSB0", "ttyUSB0", "FT232R USB UART",
             "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K3XQ1-if00-port0"),
      Tty("ptmx", "", ""),
  };
}

TEST(SerialDevices, ByIdNamesFirstThenUsbAcmAmbaAndRealUartsEachDeviceOnce) {
  const std::vector<SerialDevice> devices = platform::SerialDevicesFrom(Machine());
  struct Expected {
    const char* path;
    const char* device;
    const char* label;
  };
  const Expected expected[] = {
      // udev's description where it has one, else the by-id name, else the node.
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K3XQ1-if00-port0", "/dev/ttyUSB0",
       "FT232R USB UART (ttyUSB0)"},
      {"/dev/serial/by-id/usb-Prolific_PL2303-if00-port0", "/dev/ttyUSB1",
       "usb-Prolific_PL2303-if00-port0 (ttyUSB1)"},
      {"/dev/serial/by-id/usb-u-blox_AG_GNSS_receiver-if00", "/dev/ttyACM0", "u-blox GNSS receiver (ttyACM0)"},
      {"/dev/ttyUSB2", "/dev/ttyUSB2", "/dev/ttyUSB2"},
      {"/dev/ttyUSB10", "/dev/ttyUSB10", "CP2102 USB to UART Bridge Controller (ttyUSB10)"},
      {"/dev/ttyAMA0", "/dev/ttyAMA0", "/dev/ttyAMA0"},
      {"/dev/ttyS0", "/dev/ttyS0", "/dev/ttyS0"},
  };
  ASSERT_EQ(devices.size(), std::size(expected));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i].path, expected[i].path);
    EXPECT_EQ(devices[i].device, expected[i].device);
    EXPECT_EQ(devices[i].label, expected[i].label);
  }
}

TEST(SerialDevices, ADeviceListedTwiceOrWithTwoByIdNamesIsOneEntryUnderTheFirstName) {
  TtyRecord adapter = UsbTty("/dev/ttyUSB0", "ttyUSB0", "FT232R USB UART",
                             "/dev/serial/by-id/usb-FTDI_B-if00-port0");
  adapter.links.push_back("/dev/serial/by-id/usb-FTDI_A-if00-port0");
  const std::vector<SerialDevice> devices =
      platform::SerialDevicesFrom({adapter, UsbTty("/dev/ttyUSB0", "ttyUSB0", "FT232R USB UART")});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, "/dev/serial/by-id/usb-FTDI_A-if00-port0");
}

TEST(SerialDevices, AByIdFolderAloneOrATtyWithoutNodeIsNoDevice) {
  TtyRecord noNode = UsbTty("", "ttyUSB3", "gone");
  TtyRecord folderOnly = UsbTty("/dev/ttyUSB4", "ttyUSB4", "", "/dev/serial/by-id/");
  const std::vector<SerialDevice> devices = platform::SerialDevicesFrom({noNode, folderOnly});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, "/dev/ttyUSB4") << "an empty by-id name is none";
}

TEST(SerialDevices, ThePresentOnesAreReadAfreshAtEachCallThroughTheSeam) {
  ScopedTtys ttys;
  EXPECT_TRUE(platform::SerialDevicesPresent().empty());
  ttys.Set(Machine());
  EXPECT_EQ(platform::SerialDevicesPresent().size(), 7u) << "plugged in since the last call";
  ttys.Set({});
  EXPECT_TRUE(platform::SerialDevicesPresent().empty()) << "pulled out again";
  EXPECT_EQ(ttys.Reads(), 3);
}

TEST(SerialDevices, UdevItselfGivesOnlyDeviceNodes) {
  // Whatever this machine has (often nothing): the layer's own enumeration.
  for (const SerialDevice& device : platform::SerialDevicesPresent()) {
    EXPECT_EQ(device.device.rfind("/dev/", 0), 0u) << device.device;
    EXPECT_FALSE(device.path.empty());
  }
}

}  // namespace

namespace {

// A port name leads to the node a device list names it by, through its links,
// so that one device is never offered twice under two names.
TEST(SerialDevices, APortNameLeadsToItsDeviceNodeThroughItsLinks) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("horalink-port-node-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path link = dir / "usb-Veltrane_GPS-if00-port0";
  std::filesystem::create_symlink("/dev/null", link);
  EXPECT_EQ(platform::PortDeviceNode(link.string()), "/dev/null");
  EXPECT_EQ(platform::PortDeviceNode((dir / "gone").string()), (dir / "gone").string())
      << "a name that leads nowhere stays as it resolves";
  std::filesystem::remove_all(dir);
}

}  // namespace
