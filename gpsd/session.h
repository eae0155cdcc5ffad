// gpsd as a clock: a session with the daemon, and readings from it that pass
// the same checks as a receiver's own (nmea/receiver.h, burst_agreement.h).
//
// gpsd stamps each cycle's second against the system clock: TOFF when the
// cycle's first time sentence is complete, PPS at the pulse's edge (stamped
// by the kernel where /dev/pps* is used). A PPS is used when gpsd sends them
// and the sentences after it name the same second; otherwise TOFF, less the
// delay from the start of the second to that moment ([Clock] GpsdDelay).
// Only while the device reports a 2D or 3D fix with a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gpsd/client.h"
#include "gpsd/message.h"
#include "gpsd/name.h"
#include "nmea/receiver.h"

namespace gpsd {

// The clocks a reading is timed on: the raw monotonic clock, which nobody
// steps or slews, and the system clock that gpsd stamps with. Given by the
// caller, so that its own seams are used.
struct Clocks {
  std::int64_t (*raw)();
  timespec (*system)();
};
Clocks SystemClocks();

// How long connecting and each answer of the daemon may take before the
// reading starts.
inline constexpr std::int64_t kAnswerLimitNs = 2'000'000'000;

struct ReadSettings {
  std::int64_t delayNs = 0;             // [Clock] GpsdDelay
  std::int64_t delayUncertaintyNs = 0;  // how far it may be off: 0 once set or measured
  int seconds = 1;                      // seconds to read (never fewer than nmea::kAgreeingBursts)
  std::int64_t earliestDay;             // no date before this (days since 1970): the build date
  // How long the reading may take; 0: a second for each second wanted and
  // three more, as for a receiver.
  std::int64_t limitNs = 0;
  Clocks clocks = SystemClocks();
  // Asked between waits with the good seconds so far; false ends the reading
  // as a failure.
  std::function<bool(int heard)> going;
  ReadSettings();
};

class Session {
 public:
  // Connects, asks gpsd to watch (its JSON and its pulses; only the named
  // device, when one is), and checks that it has the device. False with
  // `status`, a sentence with its line end.
  bool Open(const Address& address, const Going& going, std::string& status,
            std::int64_t limitNs = kAnswerLimitNs);

  // Reads a time from the open session. `stamps`, when given, receives each
  // good TOFF second (the GPS second and the system clock at its stamp), for
  // measuring the delay; read then with the delay as 0.
  bool Read(const ReadSettings& settings, nmea::ReceiverReading& reading, std::string& status,
            std::vector<nmea::BurstStamp>* stamps = nullptr);

  void Close() { m_connection.Close(); }

  const std::string& Release() const { return m_release; }
  const std::vector<DeviceInfo>& Devices() const { return m_devices; }
  const Address& Where() const { return m_address; }

 private:
  Connection m_connection;
  Address m_address;
  std::string m_release;
  std::vector<DeviceInfo> m_devices;
  bool m_read = false;  // a reading was taken on this connection
};

// The longest request gpsd takes.
inline constexpr std::size_t kMaxRequestLength = 80;

// The ?WATCH request for `device` (empty: all of them).
std::string WatchRequest(const std::string& device);

// What answers at `address`, for the port list and --scan: the release, the
// devices, and, when `fixWithinNs` is positive, the best fix each reported
// within that time (mode 0 when none). False with `status` when no gpsd answers.
struct Probe {
  std::string release;
  std::vector<DeviceInfo> devices;
  std::vector<int> modes;  // per device
};
bool ProbeDaemon(const Address& address, std::int64_t limitNs, std::int64_t fixWithinNs, const Going& going,
                 Probe& probe, std::string& status);

// Whether `text` is one of the accounts this library gives of a failure: each
// of them names gpsd (a name given, the daemon, its device or its receiver).
bool IsFailureText(std::string_view text);

}  // namespace gpsd
