#include "clocklink/clock_kind.h"

#include "clocklink/profile_keys.h"
#include "framework/winapp.h"

namespace {

CWinApp* Profile() {
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->m_pszProfileName != nullptr ? app : nullptr;
}

}  // namespace

KindSetting ClockKindSetting() {
  CWinApp* app = Profile();
  if (app == nullptr) return KindSetting::Auto;
  const CString kind = app->GetProfileString(keys::kClock, keys::kKind, keys::kKindAuto);
  if (kind.CompareNoCase(keys::kKindCommand) == 0) return KindSetting::Command;
  if (kind.CompareNoCase(keys::kKindNmea) == 0) return KindSetting::Nmea;
  return KindSetting::Auto;
}

std::int64_t NmeaDelaySetting() {
  CWinApp* app = Profile();
  if (app == nullptr) return std::int64_t{keys::kDefaultNmeaDelay} * 1'000'000;
  const int ms = static_cast<int>(app->GetProfileInt(keys::kClock, keys::kNmeaDelay, keys::kDefaultNmeaDelay));
  return std::int64_t{ms < -1000 || ms > 1000 ? keys::kDefaultNmeaDelay : ms} * 1'000'000;
}

PpsSetting PulseSetting() {
  CWinApp* app = Profile();
  if (app == nullptr) return PpsSetting::Auto;
  const CString pps = app->GetProfileString(keys::kClock, keys::kPps, keys::kPpsAuto);
  if (pps.CompareNoCase(keys::kPpsDcd) == 0) return PpsSetting::Dcd;
  if (pps.CompareNoCase(keys::kPpsNone) == 0) return PpsSetting::None;
  return PpsSetting::Auto;
}
