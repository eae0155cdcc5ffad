/*
 * Turns one line of gpsd's JSON into a Message, choosing the fields to read by the line's "class".
 * Small readers fetch each member and give an empty result when it is missing or has the wrong
 * type, which lets ParseMessage decide case by case between a default and Malformed. The return
 * value tells only whether the line was a JSON object; whether its content was usable is told by
 * the message's kind.
 */
#include "gpsd/message.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace gpsd {
namespace {

using nlohmann::json;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::optional<std::string> Text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts whole numbers only: 3 is taken, 3.0 and "3" are not.
std::optional<std::int64_t> Integer(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The library counts unsigned values as integers too, so this test comes first; otherwise a
  // value above INT64_MAX would reach the signed conversion below and change its value.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// seconds and nanoseconds as one count; empty when missing, of the wrong type,
// out of range, or too large for a count of nanoseconds.
std::optional<std::int64_t> Moment(const json& object, const char* secKey, const char* nsecKey) {
  const std::optional<std::int64_t> sec = Integer(object, secKey);
  const std::optional<std::int64_t> nsec = Integer(object, nsecKey);
  // The nanoseconds count forward from the second even before zero: -1 and 500'000'000 give
  // -500'000'000.
  if (!sec || !nsec || *nsec < 0 || *nsec >= kNsPerSecond) return std::nullopt;
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(*sec, kNsPerSecond, &ns) || __builtin_add_overflow(ns, *nsec, &ns)) return std::nullopt;
  return ns;
}

DeviceInfo DeviceOf(const json& object) {
  DeviceInfo device;
  device.path = Text(object, "path").value_or("");
  device.driver = Text(object, "driver").value_or("");
  // gpsd gives the time it took the device, and the number 0 once it let it go.
  const auto activated = object.find("activated");
  // Compared as a double so that 0 and 0.0 both count; a missing or non-numeric member leaves the
  // default.
  if (activated != object.end() && activated->is_number() && activated->get<double>() == 0) device.active = false;
  return device;
}

// Overwrites the kind the caller has already set, so it must come after that assignment.
void Malformed(Message& message, const std::string& what) {
  message.kind = Class::Malformed;
  message.text = what;
}

void ReadStamp(const json& object, Message& message, const std::string& name) {
  const std::optional<std::int64_t> real = Moment(object, "real_sec", "real_nsec");
  const std::optional<std::int64_t> clock = Moment(object, "clock_sec", "clock_nsec");
  // Both times are needed; neither is stored when one is unusable.
  if (!real || !clock) return Malformed(message, name + " without its times");
  message.realNs = *real;
  message.clockNs = *clock;
}

}  // namespace

bool ParseMessage(std::string_view line, Message& message) {
  // Clears what an earlier line left, so one Message can be reused from call to call.
  message = Message{};
  // Without exceptions: a line that is not JSON is an answer, not a fault.
  const json object = json::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return false;
  const std::optional<std::string> name = Text(object, "class");
  // A missing class, like one not listed below, is still a success and leaves the default kind.
  if (!name) return true;
  message.device = Text(object, "device").value_or("");
  if (*name == "VERSION") {
    message.kind = Class::Version;
    message.release = Text(object, "release").value_or("");
  } else if (*name == "DEVICES") {
    message.kind = Class::Devices;
    const auto list = object.find("devices");
    if (list == object.end() || !list->is_array()) {
      Malformed(message, "DEVICES without its list");
      return true;
    }
    for (const json& entry : *list) {
      // An entry without a path is skipped and the rest of the list kept, whereas a lone DEVICE
      // without one is malformed.
      if (!entry.is_object() || !Text(entry, "path")) continue;
      message.devices.push_back(DeviceOf(entry));
    }
  } else if (*name == "DEVICE") {
    message.kind = Class::Device;
    if (!Text(object, "path")) {
      Malformed(message, "DEVICE without its path");
      return true;
    }
    message.devices.push_back(DeviceOf(object));
    // The object describes the device itself, so its path replaces whatever "device" gave above.
    message.device = message.devices.front().path;
  } else if (*name == "TPV") {
    message.kind = Class::Tpv;
    const std::optional<std::int64_t> mode = Integer(object, "mode");
    if (!mode) {
      Malformed(message, "TPV without its mode");
      return true;
    }
    // The range is tested before narrowing to int; a mode outside it, such as 7, becomes 0, while
    // a missing one is malformed.
    message.mode = *mode >= 0 && *mode <= 3 ? static_cast<int>(*mode) : 0;
    const std::optional<std::string> time = Text(object, "time");
    // Only the presence of a non-empty time is noted; its text is not parsed.
    message.hasTime = time && !time->empty();
  } else if (*name == "TOFF") {
    message.kind = Class::Toff;
    ReadStamp(object, message, "TOFF");
  } else if (*name == "PPS") {
    message.kind = Class::Pps;
    ReadStamp(object, message, "PPS");
  } else if (*name == "WATCH") {
    message.kind = Class::Watch;
  } else if (*name == "ERROR") {
    message.kind = Class::Error;
    message.text = Text(object, "message").value_or("");
  }
  return true;
}

}  // namespace gpsd
