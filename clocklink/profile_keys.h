// Every profile section and entry the program reads or writes, in one table.
#pragma once

namespace keys {

inline constexpr const char* kCommunication = "Communication";
inline constexpr const char* kCommPort = "CommPort";
inline constexpr const char* kMode = "Mode";
inline constexpr const char* kCharDelay = "CharDelay";
inline constexpr const char* kReadTimeOut = "ReadTimeOut";
inline constexpr const char* kWriteTimeOut = "WriteTimeOut";
inline constexpr const char* kBaud = "Baud";
inline constexpr const char* kDataLength = "DataLength";
inline constexpr const char* kParity = "Parity";
inline constexpr const char* kStopLength = "StopLength";

inline constexpr const char* kUpdate = "Update";
inline constexpr const char* kFrequency = "Frequency";
inline constexpr const char* kPrecise = "Precise";  // 1: the precise run, else the whole-second run

// What is on the port, and how to read a receiver.
inline constexpr const char* kClock = "Clock";
inline constexpr const char* kKind = "Kind";            // Auto (also: missing), Command or NMEA
inline constexpr const char* kNmeaDelay = "NmeaDelay";  // ms from a second's start to its burst's first byte
inline constexpr const char* kGpsdDelay = "GpsdDelay";  // ms from a second's start to gpsd's TOFF stamp of it
inline constexpr const char* kPps = "Pps";              // Auto (also: missing), DCD (Rising, Falling) or None
inline constexpr const char* kHold = "Hold";            // Auto (also: missing) or Off: the kernel's frequency

inline constexpr const char* kDebug = "Debug";
inline constexpr const char* kVerbose = "Verbose";

inline constexpr const char* kIntelligence = "Intelligence";
inline constexpr const char* kAutoOpen = "AutoOpen";

// Read by the platform layer when it maps "COMn" to a device.
inline constexpr const char* kPorts = "Ports";

inline constexpr const char* kDefaultMode = "baud=9600 parity=n data=8 stop=1";
inline constexpr int kDefaultCharDelay = 100;
inline constexpr int kDefaultReadTimeOut = 1000;
inline constexpr int kDefaultWriteTimeOut = 1000;
inline constexpr const char* kKindAuto = "Auto";
inline constexpr const char* kKindCommand = "Command";
inline constexpr const char* kKindNmea = "NMEA";
inline constexpr int kDefaultNmeaDelay = 0;
inline constexpr int kMaxNmeaDelay = 2000;  // ms either way; beyond it, the default
inline constexpr const char* kPpsAuto = "Auto";
inline constexpr const char* kPpsDcd = "DCD";
inline constexpr const char* kPpsNone = "None";
inline constexpr const char* kPpsRising = "Rising";    // after DCD: the edge that starts the second
inline constexpr const char* kPpsFalling = "Falling";
inline constexpr const char* kHoldAuto = "Auto";
inline constexpr const char* kHoldOff = "Off";

}  // namespace keys
