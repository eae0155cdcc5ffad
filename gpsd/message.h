// gpsd's reports as this program uses them, read from one line of its JSON.
// Everything gpsd sends is a JSON object with a "class"; the classes a clock
// needs are read here, and the others are passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gpsd {

enum class Class {
  Version,    // on connecting: the daemon's release
  Devices,    // the devices it has (on connecting, and in answer to ?WATCH or ?DEVICES)
  Device,     // one device come or gone
  Tpv,        // time, position, velocity: the fix
  Toff,       // the sentences' second against the system clock
  Pps,        // the same at the pulse's edge
  Watch,      // what the daemon now watches, in answer to ?WATCH
  Error,      // the daemon's own complaint
  Other,      // SKY and the rest: nothing for a clock
  Malformed,  // a class this program reads, with a field missing or of the wrong type
};

struct DeviceInfo {
  std::string path;
  std::string driver;  // "NMEA0183", "u-blox"; may be empty
  bool active = true;  // false: gpsd has let it go ("activated": 0)
};

struct Message {
  Class kind = Class::Other;
  std::string device;  // TPV, TOFF, PPS, DEVICE: which device it is about; may be empty
  // VERSION
  std::string release;
  // DEVICES, or the one DEVICE
  std::vector<DeviceInfo> devices;
  // TPV: 0 or 1 no fix, 2 a 2D fix, 3 a 3D fix; a fix counts only with a time
  int mode = 0;
  bool hasTime = false;
  // TOFF, PPS: the GPS time (ns since 1970) and the system clock's then
  std::int64_t realNs = 0;
  std::int64_t clockNs = 0;
  // ERROR: gpsd's words; Malformed: what was wrong
  std::string text;
};

// The longest line taken from gpsd: its longest reports (SKY with many
// satellites) are a few kilobytes. A longer one is a fault, never buffered.
inline constexpr std::size_t kMaxLineLength = 16 * 1024;

// Reads one line (without its line end). False for a line that is not a JSON
// object: gpsd sends nothing else, so something other than gpsd is talking.
// An object without a class is Other.
bool ParseMessage(std::string_view line, Message& message);

}  // namespace gpsd
