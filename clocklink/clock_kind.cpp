/*
 * Reads the [Clock] settings for the source's kind, its delay and its pulse, and seeds a port with
 * the kind its history shows. The settings are read from the application's profile at each call
 * and kept nowhere here, so a changed entry counts from the next call. A missing profile or an
 * unusable value gives the default instead of an error.
 */
#include "clocklink/clock_kind.h"

#include <optional>
#include <string>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "framework/winapp.h"
#include "history/kind_memory.h"

namespace {

// Null without an application or a profile name; the callers then take their defaults.
CWinApp* Profile() {
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->m_pszProfileName != nullptr ? app : nullptr;
}

}  // namespace

// Case does not matter, and an unknown word counts as Auto.
KindSetting ClockKindSetting() {
  CWinApp* app = Profile();
  if (app == nullptr) return KindSetting::Auto;
  const CString kind = app->GetProfileString(keys::kClock, keys::kKind, keys::kKindAuto);
  if (kind.CompareNoCase(keys::kKindCommand) == 0) return KindSetting::Command;
  if (kind.CompareNoCase(keys::kKindNmea) == 0) return KindSetting::Nmea;
  return KindSetting::Auto;
}

// In nanoseconds. A value out of range is replaced by the default, not clamped to the limit. The
// multiplication is done in 64 bits, as a 32-bit int would overflow from 2148 ms on.
std::int64_t NmeaDelaySetting() {
  CWinApp* app = Profile();
  if (app == nullptr) return std::int64_t{keys::kDefaultNmeaDelay} * 1'000'000;
  const int ms = static_cast<int>(app->GetProfileInt(keys::kClock, keys::kNmeaDelay, keys::kDefaultNmeaDelay));
  return std::int64_t{ms < -keys::kMaxNmeaDelay || ms > keys::kMaxNmeaDelay ? keys::kDefaultNmeaDelay : ms} * 1'000'000;
}

namespace {

// "DCD", "DCD Rising", "dcd  falling": DCD, and the edge named, if any.
std::optional<PulseEdge> DcdEntry(const CString& pps) {
  const std::string text = pps.GetString();
  const std::string dcd = keys::kPpsDcd;
  if (text.size() < dcd.size() || CString(text.substr(0, dcd.size()).c_str()).CompareNoCase(dcd.c_str()) != 0)
    return std::nullopt;
  std::size_t rest = dcd.size();
  if (rest == text.size()) return PulseEdge::Either;
  // A blank must follow, so "DCDRising" is no DCD entry.
  if (text[rest] != ' ' && text[rest] != '\t') return std::nullopt;
  while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t')) ++rest;
  const CString edge = text.substr(rest).c_str();
  if (edge.CompareNoCase(keys::kPpsRising) == 0) return PulseEdge::Rising;
  if (edge.CompareNoCase(keys::kPpsFalling) == 0) return PulseEdge::Falling;
  // An unknown word after DCD voids the whole entry: PulseSetting does not see it as DCD.
  return std::nullopt;
}

CString PpsEntry(CWinApp& app) { return app.GetProfileString(keys::kClock, keys::kPps, keys::kPpsAuto); }

}  // namespace

PpsSetting PulseSetting() {
  CWinApp* app = Profile();
  if (app == nullptr) return PpsSetting::Auto;
  const CString pps = PpsEntry(*app);
  if (DcdEntry(pps)) return PpsSetting::Dcd;
  if (pps.CompareNoCase(keys::kPpsNone) == 0) return PpsSetting::None;
  return PpsSetting::Auto;
}

// Either also stands for an entry that is not DCD, so PulseSetting must be asked whether DCD is
// wanted at all.
PulseEdge PulseEdgeSetting() {
  CWinApp* app = Profile();
  if (app == nullptr) return PulseEdge::Either;
  return DcdEntry(PpsEntry(*app)).value_or(PulseEdge::Either);
}

void RememberKind(CCommPort& commPort, const CString& port, const std::string& historyPath) {
  const std::optional<FoundKind>& found = commPort.FoundKindKept();
  // A kind already kept for this port wins and the history is not read; one kept for another port
  // does not count.
  if (found && found->port == port) return;
  const std::optional<history::KindOnPort> last = history::LastKindOnPort(historyPath, port.GetString());
  if (!last) return;
  // Sentences were heard there: whatever became of that run, nothing is sent.
  if (last->kind == "nmea") {
    commPort.KeepFoundKind(FoundKind{port, ClockKind::Nmea});
  } else if (last->kind == "command" && !last->failed) {
    // A failed command run does not prove that a command clock is there, so nothing is kept from
    // it.
    commPort.KeepFoundKind(FoundKind{port, ClockKind::Command});
  }
}
