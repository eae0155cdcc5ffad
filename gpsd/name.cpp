/*
 * Turns a name a person typed into a daemon's host, port and device, and writes host and port back
 * for messages. IsGpsdName looks at the start alone; ParseName then checks the rest, cutting the
 * device off at the first slash before it splits host from port. It resets the address first and
 * overwrites only the parts given, so the defaults stand for the others. After a failure the
 * address may be partly filled.
 */
#include "gpsd/name.h"

#include <algorithm>
#include <cctype>

namespace gpsd {
namespace {

constexpr std::string_view kScheme = "gpsd:";
constexpr std::string_view kSchemeSlashes = "gpsd://";

bool StartsNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
           // The casts matter: tolower is undefined for a negative char, which a byte above 127
           // can be.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// A host name or an IPv4 address: letters, digits, dots, hyphens,
// underscores. Anything else (spaces, "@", "%") is no host we would connect to.
bool PlainHost(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

bool Ipv6Host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

}  // namespace

bool IsGpsdName(std::string_view name) {
  // The bare word must match in full: "gpsd0" is left to be something else, while "gpsd:x" is
  // claimed here and refused by ParseName.
  return (name.size() == 4 && StartsNoCase(name, "gpsd")) || StartsNoCase(name, kScheme);
}

bool ParseName(std::string_view name, Address& address, std::string& error) {
  address = Address{};
  error.clear();
  if (name.size() == 4 && StartsNoCase(name, "gpsd")) return true;
  if (!StartsNoCase(name, kSchemeSlashes)) {
    error = "Not a gpsd source: " + Quoted(name) + " (gpsd, or gpsd://HOST[:PORT][/DEVICE]).\n";
    return false;
  }
  std::string_view rest = name.substr(kSchemeSlashes.size());
  const std::size_t slash = rest.find('/');
  std::string_view where = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    address.device = std::string(rest.substr(slash));
    if (address.device.size() < 2) {
      error = "No device after the \"/\" in " + Quoted(name) + ".\n";
      return false;
    }
  }
  std::string_view host = where;
  std::string_view port;
  if (!where.empty() && where.front() == '[') {
    const std::size_t close = where.find(']');
    if (close == std::string_view::npos || !Ipv6Host(where.substr(1, close - 1))) {
      error = "No IPv6 address in brackets in " + Quoted(name) + ".\n";
      return false;
    }
    host = where.substr(1, close - 1);
    const std::string_view after = where.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        error = "Junk after the address in " + Quoted(name) + ".\n";
        return false;
      }
      port = after.substr(1);
      // An empty port would pass below as none given; "?" is no digit, so "[::1]:" is refused
      // there.
      if (port.empty()) port = "?";
    }
  } else {
    const std::size_t colon = where.find(':');
    if (colon != std::string_view::npos) {
      host = where.substr(0, colon);
      port = where.substr(colon + 1);
      if (port.empty()) port = "?";
    }
    if (!PlainHost(host)) {
      error = "No host name in " + Quoted(name) + " (an IPv6 address goes in brackets).\n";
      return false;
    }
  }
  // "gpsd:///dev/ttyACM0": the daemon on this machine.
  if (!host.empty()) address.host = std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    // Five digits reach 99999 at most, so the sum cannot overflow before the range check.
    bool digits = port.size() <= 5;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
      if (digits) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits || value < 1 || value > 65535) {
      error = "The port in " + Quoted(name) + " is not a number from 1 to 65535.\n";
      return false;
    }
    address.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

std::string HostPort(const Address& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace gpsd
