#include "clocklink/calibrate.h"

#include <functional>
#include <vector>

#include "clocklink/clock_kind.h"
#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/receiver_reading.h"
#include "framework/winapp.h"
#include "win32/error.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

}  // namespace

bool MeasureNmeaDelay(CCommPort& commPort, const CString& port, int bursts, nmea::DelayFigures& figures,
                      CString& status, const CalibrationProgress& progress) {
  figures = nmea::DelayFigures{};
  std::vector<nmea::BurstStamp> stamps;
  bool stopped = false;
  std::function<bool(int)> going;
  if (progress) {
    going = [&](int heard) {
      stopped = stopped || !progress(heard, bursts);
      return !stopped;
    };
  }
  switch (ReadReceiverStamps(commPort, port, bursts, stamps, status, going)) {
    case PortClock::Failed:
      if (stopped) status = kCalibrationStopped;
      return false;
    case PortClock::Command:
      status = ClockKindSetting() == KindSetting::Command
                   ? "Calibration is for NMEA receivers, and the profile says the port has the command clock "
                     "([Clock] Kind=Command).\n"
                   : "Calibration is for NMEA receivers, and nothing on the port sent a sentence unasked "
                     "(the command clock does not).\n";
      return false;
    case PortClock::Receiver:
      break;
  }
  const std::optional<nmea::DelayFigures> found = nmea::DelayOfBursts(stamps);
  if (!found) {
    status = "Too few bursts from the GPS receiver agree.\n";
    return false;
  }
  figures = *found;
  return true;
}

std::optional<int> NmeaDelayEntry(std::int64_t delayNs) {
  const std::int64_t ms = (delayNs < 0 ? delayNs - kNsPerMs / 2 : delayNs + kNsPerMs / 2) / kNsPerMs;
  if (ms < -keys::kMaxNmeaDelay || ms > keys::kMaxNmeaDelay) return std::nullopt;
  return static_cast<int>(ms);
}

bool WriteNmeaDelay(int ms) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pszProfileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return app->WriteProfileInt(keys::kClock, keys::kNmeaDelay, ms) != FALSE;
}
