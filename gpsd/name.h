// The names a person gives for gpsd as a source: "gpsd" for the daemon on
// this machine, or "gpsd://HOST[:PORT][/DEVICE]" for another, or for one of
// its devices. The scheme is taken in any case; an IPv6 host is written in
// brackets ("gpsd://[::1]:2947").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gpsd {

inline constexpr const char* kLocalHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 2947;

struct Address {
  std::string host = kLocalHost;
  std::uint16_t port = kDefaultPort;
  std::string device;  // "/dev/ttyACM0"; empty for every device the daemon has
};

// Whether `name` is meant for gpsd at all: "gpsd", or anything beginning
// "gpsd:", however it goes on. A name that is meant for gpsd but wrong is
// told as wrong (ParseName), never taken for a device's path.
bool IsGpsdName(std::string_view name);

// False with `error` (a sentence with its line end) for a name that is not
// gpsd's or is malformed: a bad port, a host missing its bracket, junk.
bool ParseName(std::string_view name, Address& address, std::string& error);

// "127.0.0.1:2947", "[::1]:2947": where the daemon is, for messages.
std::string HostPort(const Address& address);

}  // namespace gpsd
