// Hands readings of the GPS clock to a time daemon instead of setting the
// clock: chronyd's SOCK refclock (a Unix datagram socket) or the NTP shared
// memory refclock that both ntpd and chronyd read (SHM). The daemon decides
// what to do with each sample. Linux only.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace feed {

// One reading of the reference clock.
struct Sample {
  timespec systemTime;   // CLOCK_REALTIME at the moment the reading refers to
  double offsetSeconds;  // reference (GPS clock) minus the computer's clock: positive when the computer is behind
};

class Sink {
 public:
  virtual ~Sink() = default;
  // False with a one-line reason (e.g. "sendto /run/x.sock: Connection refused") when the sample did not go out.
  virtual bool Send(const Sample& sample, std::string& error) = 0;
  virtual std::string Describe() const = 0;  // e.g. "chrony socket /run/x.sock", "shared memory segment 2"
};

// The largest shared memory unit: ntpd names a refclock by the last byte of
// its 127.127.28.u address, so 0 to 255 is what both daemons take.
inline constexpr int kMaxShmUnit = 255;

// "sock:PATH" or "shm:N" (N a decimal number from 0 to kMaxShmUnit); nullptr
// with a one-line reason for anything else.
//
// sock:PATH sends each sample as one datagram to the socket that chronyd's
// "refclock SOCK PATH" binds. Opening does not need chronyd: while it is not
// listening each Send fails with the reason, and the next Send after it is
// back goes out.
//
// shm:N attaches (creating it if needed) the segment of "refclock SHM N" and
// fails at once when it cannot. A segment made here is readable and writable
// by this user only, so that nobody else can feed the daemon false time; the
// daemon, which normally starts as root, can still read it. A segment the
// daemon made first has the daemon's owner and its permissions (chronyd's
// "refclock SHM N:perm=MODE", 0600 by default), which a feeder running as
// another user must be granted. The segment is never removed here: it belongs
// to the daemon.
//
// Once a sink is open, a service manager that asked to be told (systemd's
// Type=notify, $NOTIFY_SOCKET) hears that the feed is ready: the daemon
// ordered after it then finds the segment made.
std::unique_ptr<Sink> OpenSink(std::string_view spec, std::string& error);

// Whether OpenSink would take `spec` as far as its text goes (the kind, a
// socket path that can be, a unit in range), without opening anything; false
// with the reason OpenSink would give.
bool CheckSinkSpec(std::string_view spec, std::string& error);

}  // namespace feed
