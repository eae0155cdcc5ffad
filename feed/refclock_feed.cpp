/*
 * Turns a feed's text specification into an open sink, and holds the range check for samples.
 * Parsing is kept apart from opening, so a specification can be checked without touching a socket
 * or segment, and both routes give the same reason for refusing it. A sink that opens is announced
 * to the service manager before the caller gets it; one that fails comes back as null with the
 * reason in error.
 */
#include "feed/refclock_feed.h"

#include <sys/un.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "feed/service_ready.h"
#include "feed/sinks.h"

namespace feed {

namespace {

constexpr std::string_view kSockPrefix = "sock:";
constexpr std::string_view kShmPrefix = "shm:";

// Far beyond any clock worth feeding, and small enough that the nanosecond
// arithmetic of a sample cannot overflow.
constexpr double kMaxOffsetSeconds = 1e9;

// The socket's path of "sock:PATH": there, without NUL, fitting a sockaddr_un.
std::optional<std::string> SockPath(std::string_view path, std::string& error) {
  if (path.empty()) {
    error = "sock: needs the path of chronyd's socket (sock:PATH)";
    return std::nullopt;
  }
  if (path.find('\0') != std::string_view::npos) {
    error = "sock: the socket's path has a NUL character in it";
    return std::nullopt;
  }
  // One byte of sun_path is kept for the terminating NUL.
  constexpr std::size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
  if (path.size() > kMaxPath) {
    error = "sock: the socket's path is " + std::to_string(path.size()) + " characters long; a Unix socket's is at most " +
            std::to_string(kMaxPath);
    return std::nullopt;
  }
  return std::string(path);
}

// The unit of "shm:N": digits only, 0 to kMaxShmUnit.
std::optional<int> ShmUnit(std::string_view number, std::string& error) {
  const auto bad = [&] {
    error = "shm: needs a unit number from 0 to " + std::to_string(kMaxShmUnit) + " (shm:N), not \"" +
            std::string(number) + "\"";
    return std::nullopt;
  };
  // Digits only: from_chars alone would take a minus sign.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return bad();
  }
  int unit = 0;
  // A number too large for an int, such as 99999999999, comes back as an error code, while 256
  // parses and is refused by the range test. Leading zeros pass: 007 is unit 7.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), unit);
  if (ec != std::errc() || end != number.data() + number.size() || unit > kMaxShmUnit) {
    return bad();
  }
  return unit;
}

// After a successful parse exactly one member is set, and OpenSink relies on this when it picks
// the kind by sockPath and otherwise dereferences shmUnit. Being optional, unit 0 differs from no
// unit.
struct SinkSpec {
  std::optional<std::string> sockPath;
  std::optional<int> shmUnit;
};

std::optional<SinkSpec> ParseSpec(std::string_view spec, std::string& error) {
  SinkSpec parsed;
  if (spec.starts_with(kSockPrefix)) {
    parsed.sockPath = SockPath(spec.substr(kSockPrefix.size()), error);
    return parsed.sockPath ? std::optional(parsed) : std::nullopt;
  }
  if (spec.starts_with(kShmPrefix)) {
    parsed.shmUnit = ShmUnit(spec.substr(kShmPrefix.size()), error);
    return parsed.shmUnit ? std::optional(parsed) : std::nullopt;
  }
  // Cut at the first NUL, so the message stays printable as a C string; without one, find gives
  // npos and the whole text is kept.
  std::string shown(spec.substr(0, spec.find('\0')));
  error = "unknown feed \"" + shown + "\": give sock:PATH (chronyd's SOCK refclock) or shm:N (shared memory unit N)";
  return std::nullopt;
}

}  // namespace

bool CheckSinkSpec(std::string_view spec, std::string& error) { return ParseSpec(spec, error).has_value(); }

std::unique_ptr<Sink> OpenSink(std::string_view spec, std::string& error) {
  const std::optional<SinkSpec> parsed = ParseSpec(spec, error);
  if (!parsed) return nullptr;
  std::unique_ptr<Sink> sink =
      parsed->sockPath ? OpenSockSink(*parsed->sockPath, error) : OpenShmSink(*parsed->shmUnit, error);
  if (sink) TellServiceManagerReady(*sink);
  return sink;
}

bool CheckSample(const Sample& sample, std::string& error) {
  // A normalised timespec has 0 to 999,999,999 ns, and a sink's carry of at most one second
  // depends on that.
  if (sample.systemTime.tv_nsec < 0 || sample.systemTime.tv_nsec >= 1'000'000'000) {
    error = "the sample's system time has " + std::to_string(sample.systemTime.tv_nsec) + " nanoseconds";
    return false;
  }
  // The finite test comes first because a NaN compares false with the limit and would pass. At the
  // limit, 1e9 s is 1e18 ns, which fits a signed 64-bit integer (about 9.2e18).
  if (!std::isfinite(sample.offsetSeconds) || std::fabs(sample.offsetSeconds) > kMaxOffsetSeconds) {
    error = "the sample's offset " + std::to_string(sample.offsetSeconds) + " s is out of range";
    return false;
  }
  return true;
}

}  // namespace feed
