// The port scan of horalink-sync --scan: for each serial device present (and
// each port given), what answers on it. Each port is opened once, for about
// two seconds, with the stored line settings: first only listened to; a port
// that streams is never written to, and one that stays silent is asked for
// the time as a run asks the command clock. Nothing is set or stored.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "framework/cstring.h"

enum class PortAnswer {
  NmeaReceiver,  // sentences with good checksums arrived unasked
  CommandClock,  // the command clock echoed and sent its time line
  NoClock,       // silent, or what came was neither
  Busy,          // another program holds the port
  Failed,        // the port could not be opened or set up
};

struct PortScanResult {
  PortAnswer answer = PortAnswer::NoClock;
  std::vector<std::string> talkers;    // NMEA: in the order first seen
  std::vector<std::string> sentences;  // NMEA: talker and sentence ("GPRMC"), in the order first seen
  std::string detail;                  // why no clock, or the system's text of a failure
};

struct ScanTimes {
  // Longer than a receiver's one-second cycle, so a streaming port is heard.
  std::chrono::milliseconds listen{1100};
};

// One port, opened exactly as given (a COMn name as the profile maps it).
PortScanResult ScanPort(const CString& port, const ScanTimes& times = {});

struct PortToScan {
  CString path;
  CString label;  // how the list shows a device present; empty for a port given
};
// The sources each kind finds present (the serial devices, a daemon that
// answers), then each given name that is not one of them.
std::vector<PortToScan> PortsToScan(const std::vector<std::string>& given);

// "NMEA receiver (talker GP: GPRMC GPGGA)", "Veltrane-family clock", "no clock (silent)", ...
std::string DescribeAnswer(const PortScanResult& result);

// Scans every source in turn, each as its kind scans it (clock_source.h),
// and writes a line for each; 0 when at least one clock answered, 1 when none did.
int ScanPorts(const std::vector<std::string>& given, std::ostream& out);
