/*
 * Drives one serial line through an overlapped handle: Open configures it from the profile, Read,
 * ReadWithin and Write share Transfer, and the remaining methods purge, query, list or describe
 * ports. The handle m_hComm is the shared state, with INVALID_HANDLE_VALUE meaning closed. Most
 * failing system calls throw CWin32Err, which the same method catches and turns into a report kept
 * in m_lastReport and a false result. GetState and SetState also close the port when the system
 * refuses them, so a caller must not assume it is still open after a false.
 */
#include "clocklink/comm_port.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clocklink/message_text.h"
#include "clocklink/profile_keys.h"
#include "clocklink/settings.h"
#include "clocklink/win32_err.h"
#include "framework/winapp.h"
#include "win32/error.h"
#include "win32/log_file.h"
#include "win32/serial_devices.h"
#include "win32/transfer.h"

namespace {

constexpr const char* kErrorLogName = "commport_err.txt";
constexpr DWORD kOpenQueueSize = 4096;

// One transfer's event and control block. However the call ends, a transfer
// still under way is cancelled and its end awaited before the event is closed:
// the caller's buffer and this block must be out of the system's hands when
// the call returns.
class PendingTransfer {
 public:
  explicit PendingTransfer(HANDLE port) : m_port(port) {
    std::memset(&m_overlapped, 0, sizeof m_overlapped);
    // Manual-reset and initially unset: the event stays signalled after a wait has seen it, so a
    // later GetOverlappedResult on the same block still finds the transfer ended.
    m_overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~PendingTransfer() {
    // CancelIoEx only asks for the end; the TRUE below is what waits for it. When there was
    // nothing left to cancel, there is nothing to wait for.
    if (m_underWay && CancelIoEx(m_port, &m_overlapped)) {
      DWORD moved = 0;
      GetOverlappedResult(m_port, &m_overlapped, &moved, TRUE);
    }
    if (m_overlapped.hEvent != nullptr) {
      CloseHandle(m_overlapped.hEvent);
    }
  }
  // A copy would close the event twice, and the system holds the address of this very block while
  // a transfer runs.
  PendingTransfer(const PendingTransfer&) = delete;
  PendingTransfer& operator=(const PendingTransfer&) = delete;

  HANDLE Event() const { return m_overlapped.hEvent; }
  OVERLAPPED* Block() { return &m_overlapped; }
  void SetUnderWay(bool underWay) { m_underWay = underWay; }

 private:
  HANDLE m_port;
  OVERLAPPED m_overlapped;
  bool m_underWay = false;
};

// Decides from the error code whether a transfer that did not finish at once is to be waited for.
// A read is waited for on ERROR_IO_PENDING alone; a write also on the two other codes, which
// therefore lead to the wait in Transfer and not to a report.
bool CountsAsUnderWay(bool reading, DWORD code) {
  if (reading) {
    return code == ERROR_IO_PENDING;
  }
  return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND || code == ERROR_IO_PENDING;
}

// Flushed line by line, so what is written so far is out even while a message box raised by
// GetState holds up the rest of the report.
void WriteLine(std::ostream& out, const char* text) {
  out << text << '\n';
  out.flush();
}

}  // namespace

CCommPort::CCommPort() { LoadSettings(); }

CCommPort::CCommPort(WithoutStoredSettings) : m_bKeepsSettings(false) {}

CCommPort::~CCommPort() {
  if (m_bKeepsSettings) {
    SaveSettings();
  }
  Close();
}

bool CCommPort::Open(const CString& port) {
  Close();
  m_lastReport.clear();
  try {
    // The share mode 0 makes the opening exclusive. FILE_FLAG_OVERLAPPED is what lets Transfer
    // wait on an event with a limit; without it ReadFile and WriteFile would themselves block.
    m_hComm = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (m_hComm == INVALID_HANDLE_VALUE) {
      throw CWin32Err("CreateFile");
    }

    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    const CString mode = ProfileString(keys::kCommunication, keys::kMode, keys::kDefaultMode);
    if (!BuildCommDCBA(mode, &dcb)) {
      throw CWin32Err("BuildCommDCB");
    }
    if (!SetCommState(m_hComm, &dcb)) {
      throw CWin32Err("SetCommState");
    }
    // Read back because a driver may accept the call and still keep other values; the port would
    // then open but garble every exchange.
    if (!StateMatches(dcb)) {
      throw CWin32Err("GetCommState() returned a different comm state from SetCommState()!");
    }

    // A read returns at once with what has arrived; a write has no total time-out.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(m_hComm, &timeouts)) {
      throw CWin32Err("SetCommTimeouts");
    }
    if (!SetupComm(m_hComm, kOpenQueueSize, kOpenQueueSize)) {
      throw CWin32Err("SetupComm");
    }
  } catch (const CWin32Err& err) {
    ReportFull(err, port);
    return false;
  }
  // Set only on success: after a failed Open the member still holds the earlier name, which is why
  // ReportFull is handed the port.
  m_strPort = port;
  return true;
}

// May be called repeatedly, since the handle is reset at once. m_strPort and m_lastReport outlive
// the closing, so a report can still name the port.
bool CCommPort::Close() {
  if (IsOpen()) {
    CloseHandle(m_hComm);
    m_hComm = INVALID_HANDLE_VALUE;
  }
  return true;
}

bool CCommPort::Read(void* buffer, DWORD& count) { return Transfer(true, buffer, count, {}); }

bool CCommPort::ReadWithin(void* buffer, DWORD& count, DWORD milliseconds) {
  return Transfer(true, buffer, count, milliseconds);
}

bool CCommPort::Write(const void* buffer, DWORD count) {
  // The shared procedure only reads from the buffer of a write.
  return Transfer(false, const_cast<void*>(buffer), count, {});
}

// True means the transfer ended without error, not that bytes came: with Open's time-outs a read
// on a silent line succeeds with a count of 0, so callers must check the count too. A time-out
// gives false and no report.
bool CCommPort::Transfer(bool reading, void* buffer, DWORD& count, std::optional<DWORD> timeout) {
  DWORD moved = 0;  // what the system reports as moved; a read hands it back
  bool result = false;
  try {
    // Declared inside the try so that its destructor has cancelled and awaited the transfer before
    // the handler reports and before the caller gets its buffer back.
    PendingTransfer transfer(m_hComm);
    if (transfer.Event() == nullptr) {
      throw CWin32Err("CreateEvent");
    }
    const BOOL done = reading ? ReadFile(m_hComm, buffer, count, &moved, transfer.Block())
                              : WriteFile(m_hComm, buffer, count, &moved, transfer.Block());
    if (done) {
      result = true;
    } else {
      if (!CountsAsUnderWay(reading, GetLastError())) {
        if (reading) {
          // Not a report: the synchronisation run ends with this as its status.
          throw MessageText{"ReadFile"};
        }
        throw CWin32Err("GetLastError()");
      }
      transfer.SetUnderWay(true);
      if (!timeout) {
        timeout = reading ? MillisecondsSetting(keys::kReadTimeOut, keys::kDefaultReadTimeOut)
                          : MillisecondsSetting(keys::kWriteTimeOut, keys::kDefaultWriteTimeOut);
      }
      const DWORD waited = WaitForSingleObject(transfer.Event(), *timeout);
      if (waited == WAIT_OBJECT_0) {
        if (!GetOverlappedResult(m_hComm, transfer.Block(), &moved, FALSE)) {
          throw CWin32Err("GetOverlappedResult");
        }
        transfer.SetUnderWay(false);
        result = true;
      } else if (waited == WAIT_TIMEOUT) {
        // Runs out quietly; the transfer is cancelled on the way out.
        moved = 0;
      } else {
        throw CWin32Err("WaitForSingleObject");
      }
    }
  } catch (const CWin32Err& err) {
    ReportShort(err);
  }
  if (reading) {
    count = moved;
  }
  return result;
}

// With flags 3 the transmit side is first drained, then both queues are purged. Draining must come
// first, or the purge would discard bytes not yet sent. If it fails, nothing is purged, the
// receive side included.
bool CCommPort::FlushWrites(int flags) {
  if (!IsOpen()) {
    return false;
  }
  if (flags & 2) {
    try {
      // Bounded like a write: a line held by flow control must not hold the run.
      const DWORD limit = MillisecondsSetting(keys::kWriteTimeOut, keys::kDefaultWriteTimeOut);
      if (!FlushFileBuffers(m_hComm, limit)) {
        throw CWin32Err("FlushWrites()");
      }
    } catch (const CWin32Err& err) {
      ReportShort(err);
      return false;
    }
  }
  DWORD purge = 0;
  if (flags & 1) {
    purge |= PURGE_RXABORT | PURGE_RXCLEAR;
  }
  if (flags & 2) {
    purge |= PURGE_TXABORT | PURGE_TXCLEAR;
  }
  return PurgeComm(m_hComm, purge) != FALSE;
}

// Unlike GetState, a refusal here leaves the port open and makes no report.
bool CCommPort::SendBreak() {
  if (!IsOpen()) {
    return false;
  }
  if (!SetCommBreak(m_hComm)) {
    return false;
  }
  return ClearCommBreak(m_hComm) != FALSE;
}

bool CCommPort::GetState(DCB& dcb) {
  if (!IsOpen()) {
    return false;
  }
  std::memset(&dcb, 0, sizeof dcb);
  try {
    if (!GetCommState(m_hComm, &dcb)) {
      throw CWin32Err("GetCommState");
    }
  } catch (const CWin32Err& err) {
    Close();
    ReportShort(err);
    return false;
  }
  return true;
}

// False has two meanings: with the port closed, the settings were refused or it was not open; with
// it still open, they were applied and only the queue sizes were refused.
bool CCommPort::SetState(DCB& dcb) {
  if (!IsOpen()) {
    return false;
  }
  try {
    if (!SetCommState(m_hComm, &dcb)) {
      throw CWin32Err("SetCommState");
    }
  } catch (const CWin32Err& err) {
    Close();
    ReportShort(err);
    return false;
  }
  // Smaller queues than Open's; a refusal here is neither reported nor fatal.
  return SetupComm(m_hComm, 1024, 1024) != FALSE;
}

bool CCommPort::StateMatches(const DCB& wanted) {
  DCB actual;
  // GetState leaves its argument untouched on a closed port, so zeroing here keeps the comparison
  // from reading indeterminate values.
  std::memset(&actual, 0, sizeof actual);
  GetState(actual);
  return actual.BaudRate == wanted.BaudRate && actual.ByteSize == wanted.ByteSize &&
         actual.Parity == wanted.Parity && actual.StopBits == wanted.StopBits;
}

bool CCommPort::GetDefaultPort(CString& port) const {
  port = "COM1";
  return true;
}

bool CCommPort::EnumPorts(CStringArray& ports) const {
  for (int number = 1; number <= 4; ++number) {
    CString name;
    name.Format("COM%d", number);
    ports.Add(name);
  }
  return true;
}

// Compares device nodes, not paths, because a path may be a by-id name for the same device. If
// COM1 stands for /dev/ttyS0, a present device with that node is skipped. Paths and labels are
// added in pairs, so equal indexes belong together provided both arrays start at equal length.
bool CCommPort::EnumDevices(CStringArray& paths, CStringArray& labels) const {
  CStringArray ports;
  EnumPorts(ports);
  std::vector<std::string> named;  // the devices the port names stand for
  for (int i = 0; i < ports.GetSize(); ++i) named.push_back(platform::PortDeviceNode(ports[i].GetString()));
  for (const platform::SerialDevice& device : platform::SerialDevicesPresent()) {
    if (std::find(named.begin(), named.end(), device.device) != named.end()) continue;
    paths.Add(device.path.c_str());
    labels.Add(device.label.c_str());
  }
  return true;
}

CString CCommPort::PortLabel(const CString& port) const {
  const std::string node = platform::PortDeviceNode(port.GetString());
  for (const platform::SerialDevice& device : platform::SerialDevicesPresent())
    if (device.device == node) return (std::string(port.GetString()) + ": " + device.label).c_str();
  return port;
}

void CCommPort::DumpState(std::ostream& out, const char* report) { WriteState(out, report, m_strPort); }

void CCommPort::WriteState(std::ostream& out, const char* report, const CString& port) {
  if (report != nullptr) {
    WriteLine(out, report);
  }
  WriteLine(out, port);

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  // After a failed CreateFile the port is not open, so GetState returns quietly and the log shows
  // "Open: 0" with zeros below.
  GetState(dcb);  // may close the port: line 3 is worked out after it

  CString line;
  line.Format("Open: %d", IsOpen() ? 1 : 0);
  WriteLine(out, line);
  WriteLine(out, "DCB from    ");
  line.Format("BaudRate    %d", static_cast<int>(dcb.BaudRate));
  WriteLine(out, line);
  line.Format("Parity      %d", static_cast<int>(dcb.fParity));
  WriteLine(out, line);
  line.Format("Data Length %d", static_cast<int>(dcb.ByteSize));
  WriteLine(out, line);
  // StopBits is a code, not a count: 0 stands for one stop bit, 1 for one and a half, 2 for two.
  line.Format("Stop Length %d", static_cast<int>(dcb.StopBits));
  WriteLine(out, line);
}

void CCommPort::ReportShort(const CWin32Err& err) const {
  std::string text;
  const bool hasSystemText = err.GetText(text);
  // Kept whether or not a box is shown, so LastReport also serves a caller that has turned
  // m_bVerbose off.
  m_lastReport = text;
  if (m_bVerbose && hasSystemText) {
    AfxMessageBox(text.c_str(), MB_OK, 0);
  }
}

void CCommPort::ReportFull(const CWin32Err& err, const CString& port) {
  std::string text;
  err.GetText(text);
  // The log stays open until the box is closed, as the report's last step.
  platform::LogFile log(kErrorLogName);
  WriteState(log.Stream(), text.c_str(), port);
  m_lastReport = text;  // after the state's own reports
  Close();
  if (m_bVerbose) {
    AfxMessageBox(text.c_str(), MB_OK, 0);
  }
}

CWinApp* CCommPort::Profile() {
  CWinApp* app = AfxGetApp();
  return (app != nullptr && app->m_pszProfileName != nullptr) ? app : nullptr;
}

CString CCommPort::ProfileString(const char* section, const char* entry, const char* defaultValue) {
  CWinApp* app = Profile();
  return app != nullptr ? app->GetProfileString(section, entry, defaultValue) : CString(defaultValue);
}
