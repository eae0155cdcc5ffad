// CTimeSyncDlg: the program's main window. It shows GMT, local time and the
// time zone, holds the port and the interval, starts and stops the periodic
// synchronisation, and hides itself instead of minimising. CAboutDlg: the About
// box from its system menu.
#pragma once

#include <optional>
#include <string>

#include "app/run_history.h"
#include "app/port_box.h"
#include "app/main_dialog_worker.h"
#include "app/tray_icon.h"
#include "clocklink/precise_reading.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/comm_port.h"
#include "framework/cstring.h"
#include "framework/ui/dialog.h"

// Each gives text that the C library owns, or null.
const char* GetTimeZoneName();  // the daylight-saving name when the zone has such rules
const char* GetGmtTimeText();   // "Tue Mar 09 14:05:07 1999\n"
const char* GetLocalTimeText();

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

class CTimeSyncDlg : public CDialog {
 public:
  explicit CTimeSyncDlg(CWnd* pParent = nullptr);

  CString m_strGmtTime;
  CString m_strLocalTime;
  CString m_strTimeZone;

 protected:
  HICON m_hIcon;
  CTrayIcon m_trayIcon;
  // All bits set: no such timer.
  UINT m_nClockTimer;
  UINT m_nSyncTimer;

 public:
  CCommPort m_commPort;
  // A precise run's reading has started and its outcome not yet been handled.
  bool ReadingUnderWay() const { return m_reader.Busy(); }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnDestroy();
  void OnPaint();
  HICON OnQueryDragIcon();
  void OnExit();
  void OnConfigure();
  void OnCalibrate();
  void OnTimer(UINT_PTR nIDEvent);
  void OnStart();
  void OnStop();
  void OnDropDownPort();
  void OnSelChangePort();
  LRESULT OnReadingDone(WPARAM wParam, LPARAM lParam);
  void AddHistoryProblem(const std::string& problem, CString& strStatus);

  DECLARE_MESSAGE_MAP()

 private:
  // One synchronisation, its outcome in the tray icon and the status line.
  // The precise run reads the clock on a worker thread and finishes in
  // OnReadingDone; the whole-second run stays on this thread, as it always was.
  void SyncNow();
  void StartPreciseReading(const CString& strPort);
  void ShowOutcome(bool bSet, bool bOtherService, const CString& strStatus);
  // The precise setting, from the profile, shown on the system menu.
  void ShowPreciseSetting(bool precise);
  void TogglePreciseSetting();
  // Timer 2 for `seconds`; an interval longer than one timer can hold is
  // counted down in the longest steps a timer can hold.
  void StartSyncTimer(unsigned long long seconds);
  void OnSyncTick();

  unsigned long long m_syncLeftMs = 0;  // of a long interval, still to run after this step
  unsigned long long m_syncPeriodMs = 0;
  bool m_bToldOfTimeService = false;  // another time service: said once a run of the program
  CRunHistory m_history;
  CPortBox m_portBox;

  // The precise run's reading. While the worker is busy, it alone uses
  // m_commPort and m_reading. Last, so that it waits for the worker before
  // the port goes.
  struct Reading {
    bool read = false;
    PreciseReading reading;
    ReceiverNotes notes;        // a receiver's date corrected, for the status
    std::optional<history::RunStamp> stamp;  // for the run's record
    CString status;             // why there is no reading
    bool otherService = false;  // asked just before the burst
  };
  Reading m_reading;
  bool m_bDropReading = false;  // Stop came during the reading: it sets nothing
  bool m_bRunWanted = false;    // and a Start after it wants a fresh one
  CDialogWorker m_reader;
};
