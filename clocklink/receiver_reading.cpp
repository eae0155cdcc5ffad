#include "clocklink/receiver_reading.h"

#include <functional>
#include <string>
#include <utility>

#include "clocklink/clock_kind.h"
#include "clocklink/comm_port.h"
#include "clocklink/message_text.h"
#include "clocklink/profile_keys.h"
#include "clocklink/pulse.h"
#include "clocklink/time_point.h"
#include "framework/winapp.h"
#include "nmea/receiver.h"
#include "win32/error.h"
#include "win32/serial.h"
#include "win32/work_cancel.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
// A receiver's first whole sentence has arrived by then wherever in its
// second the port was opened, even at 4800 baud.
constexpr std::uint32_t kListenMs = 1200;
// What the delay may be off by while [Clock] NmeaDelay is not set (it is then
// taken as 0). A burst names the second that began before its first byte, so
// the delay lies within that second; receivers are seen from a few tens of
// milliseconds to over half a second, so nothing narrower holds for all.
constexpr std::int64_t kUncalibratedDelayNs = 1'000'000'000;
// How long a port is listened to before it is taken for the command clock,
// which never speaks unasked: some receivers send a burst every other second,
// whole (over USB), and one may have just gone by as the port opened.
constexpr std::uint32_t kListenWindowMs = 2500;
constexpr const char* kNoCarrierDetect =
    "The port has no carrier-detect line for the GPS receiver's pulse per second.\n";

// The port as the receiver's driver reads it. A read that runs out gives 0
// bytes; one that fails (the port has gone) ends the reading.
nmea::PortReader ReaderOf(CCommPort& commPort) {
  return [&commPort](char* buffer, std::size_t& count, std::uint32_t waitMs) {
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
}

// `read`, failing without a wait once `going` says no more: a listening that
// a person may stop ends between two waits on the port.
nmea::PortReader WhileGoing(nmea::PortReader read, const std::function<bool()>& going) {
  if (!going) return read;
  return [read = std::move(read), going](char* buffer, std::size_t& count, std::uint32_t waitMs) {
    if (!going()) return false;
    return read(buffer, count, waitMs);
  };
}

// Whether the profile gives the receiver's delay (set by hand or by
// --calibrate), as against the default taken for want of one.
bool NmeaDelayGiven() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pszProfileName == nullptr) return false;
  if (app->GetProfileString(keys::kClock, keys::kNmeaDelay, "").IsEmpty()) return false;
  const int ms = static_cast<int>(app->GetProfileInt(keys::kClock, keys::kNmeaDelay, keys::kDefaultNmeaDelay));
  return ms >= -keys::kMaxNmeaDelay && ms <= keys::kMaxNmeaDelay;
}

// Opens the port for listening: reads wait for their first byte, and what
// arrived before now (earlier seconds' bursts) is thrown away.
bool OpenToListen(CCommPort& commPort, const CString& port) {
  if (!commPort.Open(port)) return false;
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, kListenMs, 0, 0};
  if (!SetCommTimeouts(commPort.m_hComm, &timeouts)) return false;
  return commPort.FlushWrites(1);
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
  if (!nmea::ReadReceiver(ReaderOf(commPort), settings, got, why)) {
    status = why.c_str();
    return false;
  }
  reading = PreciseReading{};
  reading.systemTime = got.systemTime;
  reading.offsetNs = got.offsetNs;
  reading.uncertaintyNs = got.uncertaintyNs;
  reading.clockTime = FromTimePoint(TimePoint{std::chrono::milliseconds{
      got.utcNs >= 0 ? got.utcNs / kNsPerMs : -((-got.utcNs + kNsPerMs - 1) / kNsPerMs)}});
  reading.polls = got.bursts;
  reading.goodPolls = got.goodBursts;
  notes.rolloverSteps = got.rolloverSteps;
  notes.pulsed = got.pulsed;
  notes.droppedBursts = got.droppedBursts;
  notes.delayUncalibrated = uncalibrated && !got.pulsed;
  notes.pulseDisagreed = got.pulseDisagreed;
  return true;
}

// Finds the kind on `port` (by the profile, by what is kept, else by
// listening), noting it for the run's record, and, for a receiver, reads it
// with `readOpen` on the open port.
template <class ReadOpen>
PortClock FindKindAndRead(CCommPort& commPort, const CString& port, CString& status, ReadOpen readOpen,
                          const std::function<bool()>& going = {}) {
  status.Empty();
  commPort.m_runKind.reset();
  const KindSetting setting = ClockKindSetting();
  if (setting == KindSetting::Command) {
    commPort.m_runKind = FoundKind{port, ClockKind::Command};
    return PortClock::Command;
  }
  const bool known = commPort.m_foundKind && commPort.m_foundKind->port == port;
  if (setting == KindSetting::Auto && known && commPort.m_foundKind->kind == ClockKind::Command) {
    commPort.m_runKind = commPort.m_foundKind;
    return PortClock::Command;
  }
  // A receiver, by the profile or by an earlier run; else still to be found.
  if (setting == KindSetting::Nmea || known) commPort.m_runKind = FoundKind{port, ClockKind::Nmea};

  const PortCloser closer(commPort);
  if (!OpenToListen(commPort, port)) {
    status = "Couldn't open comm port!\n";
    ForgetKind(commPort);
    return PortClock::Failed;
  }
  if (setting == KindSetting::Auto && !known) {
    switch (nmea::ListenForSentence(WhileGoing(ReaderOf(commPort), going), kListenWindowMs)) {
      case nmea::Heard::PortFailed:
        status = "Failed to read clock time from comm port.\n";
        return PortClock::Failed;
      case nmea::Heard::Nothing:
        commPort.m_foundKind = commPort.m_runKind = FoundKind{port, ClockKind::Command};
        return PortClock::Command;
      case nmea::Heard::Sentence:
        commPort.m_foundKind = commPort.m_runKind = FoundKind{port, ClockKind::Nmea};
        break;
    }
  }
  if (!readOpen()) {
    ForgetKind(commPort);
    return PortClock::Failed;
  }
  return PortClock::Receiver;
}

}  // namespace

void ForgetKind(CCommPort& commPort) { commPort.m_foundKind.reset(); }

std::string RunKindName(const CCommPort& commPort, const CString& port) {
  if (!commPort.m_runKind || commPort.m_runKind->port != port) return "unknown";
  return commPort.m_runKind->kind == ClockKind::Nmea ? "nmea" : "command";
}

PortClock ReadIfReceiver(CCommPort& commPort, const CString& port, int bursts, PreciseReading& reading,
                         ReceiverNotes& notes, CString& status) {
  notes = ReceiverNotes{};
  return FindKindAndRead(commPort, port, status,
                         [&] { return ReadOpenReceiver(commPort, bursts, reading, notes, status); });
}

PortClock ReadReceiverStamps(CCommPort& commPort, const CString& port, int bursts,
                             std::vector<nmea::BurstStamp>& stamps, CString& status,
                             const std::function<bool(int heard)>& going) {
  stamps.clear();
  // The reading fills `stamps` as the bursts come: their count is the progress.
  std::function<bool()> goingOn;
  if (going) goingOn = [&stamps, &going] { return going(static_cast<int>(stamps.size())); };
  return FindKindAndRead(
      commPort, port, status,
      [&] {
        nmea::ReceiverSettings settings;
        settings.delayNs = 0;
        settings.bursts = bursts;
        nmea::ReceiverReading unused;
        std::string why;
        if (nmea::ReadReceiver(WhileGoing(ReaderOf(commPort), goingOn), settings, unused, why, &stamps))
          return true;
        status = why.c_str();
        return false;
      },
      goingOn);
}

bool IsReceiverFailure(const CString& status) {
  return nmea::IsReceiverFailure(status.GetString()) || status == kNoCarrierDetect;
}

bool ReadAnyClockPrecisely(CCommPort& commPort, const CString& port, PreciseReading& reading,
                           CString& status, ReceiverNotes* notes) {
  ReceiverNotes unused;
  switch (ReadIfReceiver(commPort, port, kPreciseBursts, reading, notes != nullptr ? *notes : unused, status)) {
    case PortClock::Receiver:
      return true;
    case PortClock::Failed:
      return false;
    case PortClock::Command:
      break;
  }
  if (ReadClockPrecisely(commPort, port, reading, status)) return true;
  ForgetKind(commPort);
  return false;
}

CString RolloverSuffix(const ReceiverNotes& notes) {
  CString text;
  if (notes.rolloverSteps > 0) text.Format(" (receiver's date corrected by %d weeks)", notes.rolloverSteps * 1024);
  // Said beside a time set from the sentences alone, so that a wrong delay
  // or a pulse wired to the wrong line is found.
  if (notes.pulseDisagreed) text += " (the pulse per second disagrees with the receiver's sentences: not used)";
  return text;
}

CString ReceiverSuffix(const ReceiverNotes& notes) {
  CString text = RolloverSuffix(notes);
  if (notes.droppedBursts > 0) {
    CString dropped;
    dropped.Format(" (%d disagreeing burst%s dropped)", notes.droppedBursts, notes.droppedBursts == 1 ? "" : "s");
    text += dropped;
  }
  if (notes.delayUncalibrated) text += (" (" + CalibrationNote(notes) + ")").c_str();
  return text;
}

std::string CalibrationNote(const ReceiverNotes& notes) {
  if (!notes.delayUncalibrated) return {};
  // How, too: the note is where a person first learns that it can be done.
  return "receiver's delay not calibrated: calibrate it (Calibrate Receiver..., or horalink-sync "
         "--calibrate) to narrow the bound";
}
