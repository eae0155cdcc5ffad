#include "clocklink/port_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "clocklink/clock_reply.h"
#include "clocklink/clock_source.h"
#include "clocklink/clock_state.h"
#include "clocklink/comm_port.h"
#include "clocklink/nmea_line.h"
#include "clocklink/profile_keys.h"
#include "clocklink/settings.h"
#include "clocklink/win32_err.h"
#include "framework/winapp.h"
#include "win32/error.h"
#include "win32/serial.h"
#include "win32/serial_devices.h"
#include "win32/systime.h"

namespace {

constexpr int kCommandB0 = 9;
constexpr int kCommandTU = 7;
constexpr DWORD kReplyWait = 500;  // as a run waits for the time line
constexpr DWORD kReplySize = 32;
constexpr std::chrono::milliseconds kEarly{50};
constexpr std::size_t kKeptBytes = 64 * 1024;

CString StoredMode() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pszProfileName == nullptr) return keys::kDefaultMode;
  return app->GetProfileString(keys::kCommunication, keys::kMode, keys::kDefaultMode);
}

// The system's text for the last error, on one line.
std::string SystemText() {
  std::string text;
  CWin32Err("").GetText(text);
  text.erase(0, text.find('\n') + 1);  // the step's name: the scan's line says it
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Every whole line of `received` that is a sentence.
bool FindSentences(const std::string& received, PortScanResult& result) {
  std::size_t start = 0;
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(received.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto id = RecogniseNmeaLine(line)) {
      AddOnce(result.talkers, id->talker);
      AddOnce(result.sentences, id->talker + id->sentence);
    }
  }
  return !result.sentences.empty();
}

// Reads for `span`, each read waiting for the first byte of what comes next.
bool Listen(CCommPort& port, std::chrono::milliseconds span, std::string& received) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + span;
  COMMTIMEOUTS waiting{MAXDWORD, MAXDWORD, static_cast<DWORD>(span.count()), 0, 0};
  if (!SetCommTimeouts(port.m_hComm, &waiting)) return false;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    char buffer[256];
    DWORD count = sizeof buffer;
    if (port.ReadWithin(buffer, count, static_cast<DWORD>(left.count()))) {
      // A flood is heard out but not kept whole: a burst of sentences is far shorter.
      if (received.size() < kKeptBytes) received.append(buffer, count);
    } else if (deadline - Clock::now() > kEarly) {
      // A wait that runs out gives false as well; one that ends well before
      // its time is a failed read (a device gone).
      return false;
    }
  }
  return true;
}

// The run's own exchange, without setting anything: every character of "b0"
// and "TU" echoed, then a whole time line.
bool AsksLikeARun(CCommPort& port, PortScanResult& result) {
  COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, 0, 0};
  if (!SetCommTimeouts(port.m_hComm, &atOnce)) return false;
  port.SendBreak();
  CClockState clockState;
  if (!clockState.WriteCommand(port, kCommandB0, 1) || !clockState.WriteCommand(port, kCommandTU, 1)) {
    result.detail = "silent";
    return false;
  }
  Sleep(kReplyWait);
  char reply[kReplySize] = {};
  DWORD count = kReplySize;
  const ReplyNumbers scanned =
      port.Read(reply, count) ? ScanReply(std::string_view(reply, count)) : ReplyNumbers{};
  if (scanned.converted != 4 || scanned.endsAtLastByte) {
    result.detail = "echoes what is sent, but sends no time";
    return false;
  }
  return true;
}

}  // namespace

PortScanResult ScanPort(const CString& port, const ScanTimes& times) {
  PortScanResult result;
  const HANDLE handle = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The layer gives an access-denied code both to a port another program
    // holds and to one the user may not open.
    result.answer = GetLastError() == ERROR_ACCESS_DENIED ? PortAnswer::Busy : PortAnswer::Failed;
    result.detail = SystemText();
    // The system's words name the device, which the scan's line already does.
    const std::string named = std::string(port.GetString()) + ": ";
    if (result.detail.rfind(named, 0) == 0) result.detail.erase(0, named.size());
    return result;
  }
  CCommPort commPort{CCommPort::WithoutStoredSettings{}};
  commPort.m_bVerbose = false;
  commPort.m_hComm = handle;
  const PortCloser closer(commPort);

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!BuildCommDCBA(StoredMode(), &dcb) || !SetCommState(handle, &dcb)) {
    result.answer = PortAnswer::Failed;
    result.detail = "line settings: " + SystemText();
    return result;
  }
  std::string received;
  if (!Listen(commPort, times.listen, received)) {
    result.answer = PortAnswer::Failed;
    result.detail = "reading failed";
    return result;
  }
  if (FindSentences(received, result)) {
    result.answer = PortAnswer::NmeaReceiver;
  } else if (!received.empty()) {
    result.detail = "sends something that is not NMEA";
  } else if (AsksLikeARun(commPort, result)) {
    result.answer = PortAnswer::CommandClock;
  }
  return result;
}

std::vector<PortToScan> PortsToScan(const std::vector<std::string>& given) {
  std::vector<PortToScan> ports;
  // Each kind's sources that answer now, in the table's order.
  for (const SourceKind& kind : SourceKinds()) {
    if (kind.present == nullptr) continue;
    std::vector<std::string> names;
    std::vector<std::string> labels;
    kind.present(names, labels);
    for (std::size_t i = 0; i < names.size(); ++i)
      ports.push_back({names[i].c_str(), i < labels.size() ? labels[i].c_str() : ""});
  }
  const std::vector<platform::SerialDevice> devices = platform::SerialDevicesPresent();
  for (const std::string& port : given) {
    // A device present, given by its by-id name or by its node, is scanned once.
    const bool listed = std::any_of(devices.begin(), devices.end(), [&](const platform::SerialDevice& known) {
      return known.device == port &&
             std::any_of(ports.begin(), ports.end(), [&](const PortToScan& p) { return p.path.str() == known.path; });
    });
    const bool repeated = std::any_of(ports.begin(), ports.end(), [&](const PortToScan& known) {
      return known.path.str() == port;
    });
    if (!listed && !repeated) ports.push_back({port.c_str(), ""});
  }
  return ports;
}

std::string DescribeAnswer(const PortScanResult& result) {
  switch (result.answer) {
    case PortAnswer::NmeaReceiver: {
      std::string text = result.talkers.size() == 1 ? "NMEA receiver (talker " : "NMEA receiver (talkers ";
      for (std::size_t i = 0; i < result.talkers.size(); ++i) text += (i ? ", " : "") + result.talkers[i];
      text += ":";
      for (const std::string& sentence : result.sentences) text += " " + sentence;
      return text + ")";
    }
    case PortAnswer::CommandClock: return "Veltrane-family clock";
    case PortAnswer::NoClock: return "no clock (" + result.detail + ")";
    case PortAnswer::Busy: return "busy: held by another program, or not yours to open (" + result.detail + ")";
    case PortAnswer::Failed: return "cannot be used (" + result.detail + ")";
  }
  return {};
}

int ScanPorts(const std::vector<std::string>& given, std::ostream& out) {
  const std::vector<PortToScan> ports = PortsToScan(given);
  if (ports.empty()) out << "no serial devices found; name a port to scan it\n";
  bool anyClock = false;
  for (const PortToScan& port : ports) {
    bool answered = false;
    const std::string described = KindOfSource(port.path).scan(port.path, answered);
    anyClock = anyClock || answered;
    out << port.path.str();
    if (!port.label.IsEmpty() && port.label.str() != port.path.str()) out << " [" << port.label.str() << "]";
    out << ": " << described << std::endl;
  }
  return anyClock ? 0 : 1;
}
