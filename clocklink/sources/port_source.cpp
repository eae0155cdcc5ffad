// The serial port's row of the table of kinds: any name the other rows do
// not claim is a device's path. Which clock the port has is found as it is
// opened: by the profile's [Clock] Kind, by what an earlier run found there
// (kept on the CCommPort, or remembered from the history: RememberKind), else
// by listening, since a receiver speaks at least once a second and the
// command clock never unasked.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clocklink/clock_kind.h"
#include "clocklink/clock_source.h"
#include "clocklink/comm_port.h"
#include "clocklink/port_scan.h"
#include "clocklink/sources/kinds.h"
#include "clocklink/sources/port_drivers.h"
#include "nmea/receiver.h"
#include "win32/serial_devices.h"

namespace {

// How long a port is listened to before it is taken for the command clock,
// which never speaks unasked: some receivers send a burst every other second,
// whole (over USB), and one may have just gone by as the port opened.
constexpr std::uint32_t kListenWindowMs = 2500;

bool NamesAnyPort(const CString&) { return true; }

std::unique_ptr<ClockSource> OpenPort(CCommPort& commPort, const CString& port, const SourceRequest& request,
                                      CString& status) {
  const KindSetting setting = ClockKindSetting();
  if (setting == KindSetting::Command) return portsource::CommandSource(commPort, port);
  const std::optional<FoundKind>& found = commPort.FoundKindKept();
  const bool known = found && found->port == port;
  if (setting == KindSetting::Auto && known && found->kind == ClockKind::Command)
    return portsource::CommandSource(commPort, port);
  // A receiver, by the profile or by an earlier run: opened as it is read.
  if (setting == KindSetting::Nmea || known) return portsource::ReceiverSource(commPort, port, false);

  if (!portsource::OpenToListen(commPort, port)) {
    commPort.Close();
    status = "Couldn't open comm port!\n";
    portsource::ForgetKind(commPort);
    return nullptr;
  }
  // A listening that a person may stop (a calibration) ends between two
  // waits on the port, as its reading does.
  std::function<bool()> going;
  if (request.going) going = [&request] { return request.going(0); };
  switch (nmea::ListenForSentence(portsource::ReaderOf(commPort, going), kListenWindowMs)) {
    case nmea::Heard::PortFailed:
      commPort.Close();
      status = "Failed to read clock time from comm port.\n";
      return nullptr;
    case nmea::Heard::Nothing:
      commPort.Close();
      commPort.KeepFoundKind(FoundKind{port, ClockKind::Command});
      return portsource::CommandSource(commPort, port);
    case nmea::Heard::Sentence:
      break;
  }
  commPort.KeepFoundKind(FoundKind{port, ClockKind::Nmea});
  // Read on from what was heard: the port stays open, the driver closes it.
  return portsource::ReceiverSource(commPort, port, true);
}

void DevicesPresent(std::vector<std::string>& names, std::vector<std::string>& labels) {
  for (const platform::SerialDevice& device : platform::SerialDevicesPresent()) {
    names.push_back(device.path);
    labels.push_back(device.label);
  }
}

std::string ScanOnePort(const CString& port, bool& answered) {
  const PortScanResult result = ScanPort(port);
  answered = result.answer == PortAnswer::NmeaReceiver || result.answer == PortAnswer::CommandClock;
  return DescribeAnswer(result);
}

}  // namespace

namespace portsource {

void ForgetKind(CCommPort& commPort) { commPort.KeepFoundKind(std::nullopt); }

}  // namespace portsource

const SourceKind kPortSourceKind{"port", "unknown", NamesAnyPort, OpenPort, DevicesPresent, ScanOnePort,
                                   IsReceiverFailure};
