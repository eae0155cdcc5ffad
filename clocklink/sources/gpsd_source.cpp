// gpsd as a source: the daemon owns the receiver (and the pulse on /dev/pps*)
// and serves their time on its socket; the reading is gpsd/session.h's.

#include <memory>
#include <string>
#include <vector>

#include "clocklink/clock_source.h"
#include "clocklink/profile_keys.h"
#include "clocklink/sources/kinds.h"
#include "framework/winapp.h"
#include "gpsd/name.h"
#include "gpsd/session.h"
#include "win32/clock_seam.h"
#include "win32/kernel_clock.h"
#include "win32/work_cancel.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
// What [Clock] GpsdDelay may be off by while it is not set: as for a
// receiver read directly, the stamp falls somewhere in the second it names.
constexpr std::int64_t kUncalibratedDelayNs = 1'000'000'000;
// The port list asks while the dialog waits: a daemon on this machine answers
// in well under a millisecond, so this is only ever spent on one that hangs.
constexpr std::int64_t kPresentLimitNs = 100 * kNsPerMs;  // twice: connecting, then the answers
// --scan waits for each device's fix this long: gpsd reports one a second.
constexpr std::int64_t kScanFixNs = 1500 * kNsPerMs;

CWinApp* Profile() {
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->m_pszProfileName != nullptr ? app : nullptr;
}

// [Clock] GpsdDelay in ns, and whether the profile gives it (by hand or by
// --calibrate) as against the default taken for want of one.
std::int64_t GpsdDelaySetting(bool& given) {
  given = false;
  CWinApp* app = Profile();
  if (app == nullptr) return 0;
  const int ms = static_cast<int>(app->GetProfileInt(keys::kClock, keys::kGpsdDelay, 0));
  if (ms < -keys::kMaxNmeaDelay || ms > keys::kMaxNmeaDelay) return 0;
  given = !app->GetProfileString(keys::kClock, keys::kGpsdDelay, "").IsEmpty();
  return std::int64_t{ms} * kNsPerMs;
}

gpsd::Going GoingOn() {
  return [] { return !platform::ThreadCancelled(); };
}

class GpsdSource final : public ClockSource {
 public:
  std::string Kind() const override { return "gpsd"; }

  bool Open(const gpsd::Address& address, const SourceRequest& request, CString& status) {
    std::string why;
    const bool open = m_session.Open(
        address, [&request] { return !platform::ThreadCancelled() && (!request.going || request.going(0)); }, why);
    status = why.c_str();
    return open;
  }

  bool Read(const SourceRequest& request, PreciseReading& reading, ReceiverNotes& notes, CString& status) override {
    notes = ReceiverNotes{};
    status.Empty();
    gpsd::ReadSettings settings;
    bool given = false;
    settings.delayNs = GpsdDelaySetting(given);
    if (!given) settings.delayUncertaintyNs = kUncalibratedDelayNs;
    settings.seconds = request.seconds;
    settings.clocks = gpsd::Clocks{platform::ReadRawClock, platform::ReadClock};
    settings.going = [&request](int heard) {
      return !platform::ThreadCancelled() && (!request.going || request.going(heard));
    };
    nmea::ReceiverReading got;
    std::string why;
    if (!m_session.Read(settings, got, why, request.stamps)) {
      status = why.c_str();
      return false;
    }
    TakeReceiverReading(got, reading, notes);
    notes.delayUncalibrated = !given && !got.pulsed && request.stamps == nullptr;
    return true;
  }

  void Close() override { m_session.Close(); }
  const char* DelayEntry() const override { return keys::kGpsdDelay; }

 private:
  gpsd::Session m_session;
};

bool NamesGpsd(const CString& port) { return gpsd::IsGpsdName(port.GetString()); }

std::unique_ptr<ClockSource> OpenGpsd(CCommPort& commPort, const CString& port, const SourceRequest& request,
                                      CString& status) {
  (void)commPort;
  gpsd::Address address;
  std::string why;
  if (!gpsd::ParseName(port.GetString(), address, why)) {
    status = why.c_str();
    return nullptr;
  }
  auto source = std::make_unique<GpsdSource>();
  if (!source->Open(address, request, status)) return nullptr;
  return source;
}

std::string DeviceNames(const gpsd::Probe& probe, bool withFix) {
  std::string text;
  for (std::size_t i = 0; i < probe.devices.size(); ++i) {
    text += (i ? ", " : "") + probe.devices[i].path;
    if (!withFix) continue;
    const int mode = probe.modes[i];
    text += mode >= 3 ? " (3D fix)" : mode == 2 ? " (2D fix)" : " (no fix)";
  }
  return text;
}

void PresentGpsd(std::vector<std::string>& names, std::vector<std::string>& labels) {
  gpsd::Probe probe;
  std::string why;
  if (!gpsd::ProbeDaemon(gpsd::Address{}, kPresentLimitNs, 0, GoingOn(), probe, why)) return;
  names.emplace_back("gpsd");
  const std::string release = probe.release.empty() ? "gpsd" : "gpsd " + probe.release;
  labels.push_back(release + ": " + (probe.devices.empty() ? "no device" : DeviceNames(probe, false)));
}

std::string ScanGpsd(const CString& port, bool& answered) {
  answered = false;
  gpsd::Address address;
  std::string why;
  if (!gpsd::ParseName(port.GetString(), address, why)) {
    if (!why.empty() && why.back() == '\n') why.pop_back();
    return why;
  }
  gpsd::Probe probe;
  if (!gpsd::ProbeDaemon(address, gpsd::kAnswerLimitNs, kScanFixNs, GoingOn(), probe, why)) {
    if (!why.empty() && why.back() == '\n') why.pop_back();
    return why;
  }
  if (!address.device.empty()) {
    gpsd::Probe named = probe;
    named.devices.clear();
    named.modes.clear();
    for (std::size_t i = 0; i < probe.devices.size(); ++i) {
      if (probe.devices[i].path != address.device) continue;
      named.devices.push_back(probe.devices[i]);
      named.modes.push_back(probe.modes[i]);
    }
    if (named.devices.empty()) {
      return "gpsd " + probe.release + " on " + gpsd::HostPort(address) + " has no device " + address.device;
    }
    probe = named;
  }
  answered = !probe.devices.empty();
  std::string text = "gpsd " + probe.release + " on " + gpsd::HostPort(address) + ", ";
  if (probe.devices.empty()) return text + "no device";
  text += std::to_string(probe.devices.size()) + (probe.devices.size() == 1 ? " device: " : " devices: ");
  return text + DeviceNames(probe, true);
}

bool IsGpsdCause(const CString& status) { return gpsd::IsFailureText(status.GetString()); }

}  // namespace

const SourceKind kGpsdSourceKind{
    "gpsd", "gpsd", NamesGpsd, OpenGpsd, PresentGpsd, ScanGpsd, IsGpsdCause,
};
