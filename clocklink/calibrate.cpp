#include "clocklink/calibrate.h"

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
                      CString& status) {
  figures = nmea::DelayFigures{};
  std::vector<nmea::BurstStamp> stamps;
  switch (ReadReceiverStamps(commPort, port, bursts, stamps, status)) {
    case PortClock::Failed:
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
