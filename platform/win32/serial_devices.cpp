/*
 * Builds the list of serial ports a person can choose from and resolves a port name to its device
 * node. Records of tty devices come from udev or, when one is installed, from a replacement
 * function; SerialDevicesPresent picks the source and passes its records to SerialDevicesFrom,
 * which ranks, de-duplicates, labels and sorts them without asking the system anything. The
 * replacement function is the only shared state, and a mutex guards it. PortDeviceNode stands
 * apart from the list and relies on ResolvePortName, so a COMn name leads to the same device here
 * as when the port is opened.
 */
#include "win32/serial_devices.h"

#include <libudev.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "win32/serial.h"

namespace platform {
namespace {

constexpr std::string_view kById = "/dev/serial/by-id/";
// The 8250 driver registers placeholder ttyS lines whether or not a UART
// answers at their address; a real one hangs off the bus that found it.
constexpr std::string_view kPlaceholderDriver = "serial8250";

// The overload is chosen by pointer type, so one deleter serves all three handle kinds. Parents
// obtained from a udev_device belong to that child and must not be wrapped in a UdevPtr.
struct UdevDeleter {
  void operator()(udev* handle) const { udev_unref(handle); }
  void operator()(udev_enumerate* handle) const { udev_enumerate_unref(handle); }
  void operator()(udev_device* handle) const { udev_device_unref(handle); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// libudev gives null for an absent value, and a std::string must not be built from null.
std::string Text(const char* value) { return value ? value : ""; }

std::string ProductOf(udev_device* tty) {
  // The USB device's own string first: the database's model name is often a
  // chip vendor's, shared by many products.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
    std::string product = Text(udev_device_get_sysattr_value(usb, "product"));
    if (!product.empty()) return product;
  }
  return Text(udev_device_get_property_value(tty, "ID_MODEL_FROM_DATABASE"));
}

TtyRecord RecordOf(udev_device* tty) {
  TtyRecord record;
  record.devnode = Text(udev_device_get_devnode(tty));
  record.sysname = Text(udev_device_get_sysname(tty));
  // The strings belong to the udev device, which is released after this call, so the record keeps
  // copies.
  for (udev_list_entry* link = udev_device_get_devlinks_list_entry(tty); link;
       link = udev_list_entry_get_next(link))
    record.links.push_back(Text(udev_list_entry_get_name(link)));
  record.product = ProductOf(tty);
  // Without a parent both fields stay empty, which Rank takes as a ttyS line with no real UART.
  if (udev_device* parent = udev_device_get_parent(tty)) {
    record.parentSubsystem = Text(udev_device_get_subsystem(parent));
    record.parentDriver = Text(udev_device_get_driver(parent));
  }
  return record;
}

std::vector<TtyRecord> UdevRecords() {
  std::vector<TtyRecord> records;
  // Declared first so that it is released last, after the enumeration that was made from it.
  UdevPtr<udev> context(udev_new());
  if (!context) return records;
  UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
  if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0)
    return records;
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumeration.get()); entry;
       entry = udev_list_entry_get_next(entry)) {
    UdevPtr<udev_device> tty(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    // A device unplugged between the scan and this look-up gives null and is left out.
    if (tty) records.push_back(RecordOf(tty.get()));
  }
  return records;
}

std::mutex& SeamLock() {
  static std::mutex lock;
  return lock;
}

TtyEnumeration& Seam() {
  static TtyEnumeration source;
  return source;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps the length, so a text shorter than the prefix compares unequal instead of
  // throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// 0: has a by-id name; then USB, CDC-ACM, AMBA, real 8250-family UARTs; -1: none of these.
int Rank(const TtyRecord& record, const std::string& byId) {
  // Tested before the by-id name: without a node there is nothing to open, whatever links are
  // listed.
  if (record.devnode.empty()) return -1;
  if (!byId.empty()) return 0;
  if (StartsWith(record.sysname, "ttyUSB")) return 1;
  if (StartsWith(record.sysname, "ttyACM")) return 2;
  if (StartsWith(record.sysname, "ttyAMA")) return 3;
  if (StartsWith(record.sysname, "ttyS") && !record.parentSubsystem.empty() &&
      record.parentDriver != kPlaceholderDriver)
    return 4;
  return -1;
}

// ttyUSB2 before ttyUSB10.
bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Digit runs are compared as numbers only when both sides stand at a digit; otherwise one
    // character is compared at a time.
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      std::string_view numberA = a.substr(i, endA - i);
      std::string_view numberB = b.substr(j, endB - j);
      while (numberA.size() > 1 && numberA[0] == '0') numberA.remove_prefix(1);
      while (numberB.size() > 1 && numberB[0] == '0') numberB.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number: "2" is shorter than "10" and
      // sorts first. Nothing is converted, so a long run cannot overflow.
      if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
      if (numberA != numberB) return numberA < numberB;
      i = endA;
      j = endB;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // At least one side is used up here, so this holds only when a ended first. Equal texts give
  // false, as std::sort requires.
  return a.size() - i < b.size() - j;
}

}  // namespace

void SetTtyEnumeration(TtyEnumeration source) {
  std::lock_guard<std::mutex> hold(SeamLock());
  Seam() = std::move(source);
}

std::vector<SerialDevice> SerialDevicesFrom(const std::vector<TtyRecord>& records) {
  struct Candidate {
    int rank;
    std::string key;
    SerialDevice device;
  };
  std::vector<Candidate> candidates;
  std::set<std::string> seen;  // device nodes: a by-id name and its target are one device
  for (const TtyRecord& record : records) {
    std::string byId;
    // The smallest by-id link wins, so the choice does not depend on the order of the links. A
    // link that is just the directory prefix is passed over, as it would leave an empty label.
    for (const std::string& link : record.links)
      if (StartsWith(link, kById) && link.size() > kById.size() && (byId.empty() || link < byId))
        byId = link;
    const int rank = Rank(record, byId);
    // The rank is tested first, so a refused record does not claim its node; after that the first
    // record for a node wins.
    if (rank < 0 || !seen.insert(record.devnode).second) continue;
    SerialDevice device;
    device.device = record.devnode;
    device.path = byId.empty() ? record.devnode : byId;
    // udev's words for the device first: a by-id name repeats them with the
    // vendor's spelling and a serial number.
    const std::string tty = " (" + (record.sysname.empty() ? record.devnode : record.sysname) + ")";
    if (!record.product.empty())
      device.label = record.product + tty;
    else if (!byId.empty())
      device.label = byId.substr(kById.size()) + tty;
    else
      device.label = record.devnode;
    // Rank 0 sorts by its by-id link, the other ranks by kernel name.
    candidates.push_back({rank, rank == 0 ? byId : record.sysname, std::move(device)});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return NaturalLess(a.key, b.key);
  });
  std::vector<SerialDevice> devices;
  devices.reserve(candidates.size());
  for (Candidate& candidate : candidates) devices.push_back(std::move(candidate.device));
  return devices;
}

std::string PortDeviceNode(const std::string& name) {
  const std::string path = ResolvePortName(name);
  char resolved[PATH_MAX];
  // realpath fails for a path that does not exist, and the unresolved path is then the answer.
  if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::vector<SerialDevice> SerialDevicesPresent() {
  TtyEnumeration source;
  {
    // Only the copy is made under the lock. The source runs after its release, so a slow scan
    // blocks nobody and a source may itself call SetTtyEnumeration without deadlock.
    std::lock_guard<std::mutex> hold(SeamLock());
    source = Seam();
  }
  return SerialDevicesFrom(source ? source() : UdevRecords());
}

}  // namespace platform
