// An NMEA receiver on a serial port as a source: its bursts read by
// nmea/receiver.h, timed by its pulse per second where one is watched.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clocklink/clock_kind.h"
#include "clocklink/comm_port.h"
#include "clocklink/message_text.h"
#include "clocklink/profile_keys.h"
#include "clocklink/pulse.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/sources/port_drivers.h"
#include "framework/winapp.h"
#include "nmea/receiver.h"
#include "win32/error.h"
#include "win32/serial.h"
#include "win32/work_cancel.h"

namespace {

// A receiver's first whole sentence has arrived by then wherever in its
// second the port was opened, even at 4800 baud.
constexpr std::uint32_t kListenMs = 1200;
// What the delay may be off by while [Clock] NmeaDelay is not set (it is then
// taken as 0). A burst names the second that began before its first byte, so
// the delay lies within that second; receivers are seen from a few tens of
// milliseconds to over half a second, so nothing narrower holds for all.
constexpr std::int64_t kUncalibratedDelayNs = 1'000'000'000;
constexpr const char* kNoCarrierDetect =
    "The port has no carrier-detect line for the GPS receiver's pulse per second.\n";

// Whether the profile gives the receiver's delay (set by hand or by
// --calibrate), as against the default taken for want of one.
bool NmeaDelayGiven() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pszProfileName == nullptr) return false;
  if (app->GetProfileString(keys::kClock, keys::kNmeaDelay, "").IsEmpty()) return false;
  const int ms = static_cast<int>(app->GetProfileInt(keys::kClock, keys::kNmeaDelay, keys::kDefaultNmeaDelay));
  return ms >= -keys::kMaxNmeaDelay && ms <= keys::kMaxNmeaDelay;
}

bool ReadOpenReceiver(CCommPort& commPort, int bursts, PreciseReading& reading, ReceiverNotes& notes,
                      CString& status) {
  nmea::ReceiverSettings settings;
  settings.delayNs = NmeaDelaySetting();
  const bool uncalibrated = !NmeaDelayGiven();
  if (uncalibrated) settings.delayUncertaintyNs = kUncalibratedDelayNs;
  settings.bursts = bursts;
  const PpsSetting pps = PulseSetting();
  CCarrierPulse pulse(settings.delayNs, PulseEdgeSetting());
  if (pps != PpsSetting::None) {
    if (pulse.Watch(commPort.m_hComm)) {
      settings.pulse = &pulse;
    } else if (pps == PpsSetting::Dcd) {
      status = kNoCarrierDetect;
      return false;
    }
    settings.pulseRequired = pps == PpsSetting::Dcd;
  }
  nmea::ReceiverReading got;
  std::string why;
  if (!nmea::ReadReceiver(portsource::ReaderOf(commPort), settings, got, why)) {
    status = why.c_str();
    return false;
  }
  TakeReceiverReading(got, reading, notes);
  notes.delayUncalibrated = uncalibrated && !got.pulsed;
  return true;
}

// For measuring the delay: the bursts read with the delay taken as 0, and
// each good one's stamp given, the disagreeing ones too.
bool ReadOpenStamps(CCommPort& commPort, const SourceRequest& request, CString& status) {
  std::vector<nmea::BurstStamp>& stamps = *request.stamps;
  nmea::ReceiverSettings settings;
  settings.delayNs = 0;
  settings.bursts = request.seconds;
  // The reading fills `stamps` as the bursts come: their count is the progress.
  std::function<bool()> going;
  if (request.going) going = [&stamps, &request] { return request.going(static_cast<int>(stamps.size())); };
  nmea::ReceiverReading unused;
  std::string why;
  if (nmea::ReadReceiver(portsource::ReaderOf(commPort, going), settings, unused, why, &stamps)) return true;
  status = why.c_str();
  return false;
}

class ReceiverSource final : public ClockSource {
 public:
  ReceiverSource(CCommPort& commPort, const CString& port, bool listenedTo)
      : m_commPort(commPort), m_port(port), m_open(listenedTo) {}
  ~ReceiverSource() override { ReceiverSource::Close(); }

  std::string Kind() const override { return "nmea"; }

  bool Read(const SourceRequest& request, PreciseReading& reading, ReceiverNotes& notes,
            CString& status) override {
    notes = ReceiverNotes{};
    if (request.stamps != nullptr) request.stamps->clear();
    if (!m_open) {
      m_open = true;  // closed by Close whether it opened or not, as a run always did
      if (!portsource::OpenToListen(m_commPort, m_port)) {
        status = "Couldn't open comm port!\n";
        portsource::ForgetKind(m_commPort);
        return false;
      }
    }
    const bool read = request.stamps != nullptr ? ReadOpenStamps(m_commPort, request, status)
                                                : ReadOpenReceiver(m_commPort, request.seconds, reading, notes, status);
    if (!read) portsource::ForgetKind(m_commPort);
    return read;
  }

  void Close() override {
    if (!m_open) return;
    m_open = false;
    m_commPort.Close();
  }

  const char* DelayEntry() const override { return keys::kNmeaDelay; }

 private:
  CCommPort& m_commPort;
  CString m_port;
  bool m_open;
};

}  // namespace

bool IsReceiverFailure(const CString& status) {
  return nmea::IsReceiverFailure(status.GetString()) || status == kNoCarrierDetect;
}

namespace portsource {

std::unique_ptr<ClockSource> ReceiverSource(CCommPort& commPort, const CString& port, bool listenedTo) {
  return std::make_unique<::ReceiverSource>(commPort, port, listenedTo);
}

bool OpenToListen(CCommPort& commPort, const CString& port) {
  if (!commPort.Open(port)) return false;
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, kListenMs, 0, 0};
  if (!SetCommTimeouts(commPort.m_hComm, &timeouts)) return false;
  return commPort.FlushWrites(1);
}

nmea::PortReader ReaderOf(CCommPort& commPort, const std::function<bool()>& going) {
  // A read that runs out gives 0 bytes; one that fails (the port has gone)
  // ends the reading.
  nmea::PortReader read = [&commPort](char* buffer, std::size_t& count, std::uint32_t waitMs) {
    SetLastError(0);
    DWORD got = static_cast<DWORD>(count);
    bool done = false;
    try {
      done = commPort.ReadWithin(buffer, got, waitMs);
    } catch (const MessageText&) {
      return false;
    }
    count = done ? got : 0;
    // A run called off reads no more; its cancelled read is no quiet second.
    if (!done && platform::ThreadCancelled()) return false;
    // A wait that ran out cancelled its read: nothing came, nothing failed.
    const DWORD code = GetLastError();
    return done || code == 0 || code == ERROR_OPERATION_ABORTED || code == ERROR_IO_PENDING;
  };
  if (!going) return read;
  // A listening that a person may stop ends between two waits on the port.
  return [read = std::move(read), going](char* buffer, std::size_t& count, std::uint32_t waitMs) {
    if (!going()) return false;
    return read(buffer, count, waitMs);
  };
}

}  // namespace portsource
