// CCommPort: the serial line to the GPS clock, opened for exclusive use and
// configured from the profile's Mode text. Each operation reports its own
// failures (error log on a failed Open, message box while m_bVerbose is set)
// and returns false; only a read the system refuses to start leaves Read, as
// the plain message text "ReadFile".
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "clocklink/clock_kind.h"
#include "framework/cstring.h"
#include "win32/serial.h"
#include "win32/types.h"

class CWin32Err;
class CWinApp;

class CCommPort {
 public:
  // Reads its settings and opens the stored port when auto-open is on; writes
  // them back at destruction.
  CCommPort();
  // For a program that borrows the desktop program's profile: nothing is
  // opened at construction and nothing is written back at destruction. Open
  // still reads Mode, the pauses and the time-outs from the profile.
  struct WithoutStoredSettings {};
  explicit CCommPort(WithoutStoredSettings);
  ~CCommPort();
  CCommPort(const CCommPort&) = delete;
  CCommPort& operator=(const CCommPort&) = delete;

  bool Open(const CString& port);
  bool Close();
  bool Read(void* buffer, DWORD& count);
  // A read that waits at most `milliseconds` for the first byte, for a line
  // whose time-outs let reads wait (Open's return at once).
  bool ReadWithin(void* buffer, DWORD& count, DWORD milliseconds);
  bool Write(const void* buffer, DWORD count);
  bool FlushWrites(int flags);  // bit 0: receive side, bit 1: transmit side
  bool SendBreak();
  bool GetState(DCB& dcb);
  bool SetState(DCB& dcb);
  bool StateMatches(const DCB& wanted);
  bool GetDefaultPort(CString& port) const;
  bool EnumPorts(CStringArray& ports) const;
  // The serial devices present, read afresh: for each, the path to store and
  // open (a by-id name where the device has one) and what shows it to a person.
  // A device that one of EnumPorts' names stands for is left out: it is
  // listed once, under that name (see PortLabel).
  bool EnumDevices(CStringArray& paths, CStringArray& labels) const;
  // One of EnumPorts' names for a person: with the device it stands for when
  // that is present ("COM1: /dev/ttyS0", "COM3: FT232R USB UART (ttyUSB0)").
  CString PortLabel(const CString& port) const;
  void DumpState(std::ostream& out, const char* report);

  // Line parameters as texts, and the settings kept in the profile.
  bool GetPortName(CString& port) const;
  bool GetParityNames(CStringArray& names) const;
  bool SetBaud(const CString& text);
  bool GetBaud(CString& text);
  bool SetDataLength(const CString& text);
  bool GetDataLength(CString& text);
  bool SetParity(const CString& text);
  bool GetParity(CString& text);
  bool SetStopLength(const CString& text);
  bool GetStopLength(CString& text);
  bool LoadSettings();
  bool SaveSettings();

  bool IsOpen() const { return m_hComm != INVALID_HANDLE_VALUE; }
  // The report of the last failure since Open began ("CreateFile\n/dev/ttyUSB0:
  // No such file or directory\n"), boxes shown or not; empty when none.
  const std::string& LastReport() const { return m_lastReport; }

  HANDLE m_hComm = INVALID_HANDLE_VALUE;
  CString m_strPort;
  bool m_bVerbose = true;
  bool m_bAutoOpen = true;

  // The kind of clock last found on a port, kept until a run on it fails, so
  // that only the first run listens for a receiver. The port's row of the
  // table of kinds keeps it (clocklink/sources/port_source.cpp), and
  // RememberKind from the history.
  const std::optional<FoundKind>& FoundKindKept() const { return m_foundKind; }
  void KeepFoundKind(std::optional<FoundKind> found) { m_foundKind = std::move(found); }

 private:
  std::optional<FoundKind> m_foundKind;
  bool m_bKeepsSettings = true;
  mutable std::string m_lastReport;

  // Without a timeout, the profile's ReadTimeOut or WriteTimeOut, read only
  // when the transfer has to wait.
  bool Transfer(bool reading, void* buffer, DWORD& count, std::optional<DWORD> timeout);
  // The short report: a box while m_bVerbose is set and the system has a text.
  void ReportShort(const CWin32Err& err) const;
  // The full report of a failed Open: log, close, box while m_bVerbose is set.
  // The log names `port`, the one that failed to open.
  void ReportFull(const CWin32Err& err, const CString& port);
  void WriteState(std::ostream& out, const char* report, const CString& port);
  // The application when it has a profile; without one, reads give their
  // defaults and writes are left out.
  static CWinApp* Profile();
  static CString ProfileString(const char* section, const char* entry, const char* defaultValue);
};

// Closes the port however an exchange with the clock ends.
class PortCloser {
 public:
  explicit PortCloser(CCommPort& port) : m_port(port) {}
  ~PortCloser() { m_port.Close(); }
  PortCloser(const PortCloser&) = delete;
  PortCloser& operator=(const PortCloser&) = delete;

 private:
  CCommPort& m_port;
};
