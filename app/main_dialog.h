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
  // A run, of either kind, has started on the worker and its outcome not yet
  // been handled.
  bool RunUnderWay() const { return m_reader.Busy(); }
  bool ReadingUnderWay() const { return RunUnderWay(); }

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
  void OnHistory();
  void OnPrecise();
  LRESULT OnRunDone(WPARAM wParam, LPARAM lParam);
  void AddHistoryProblem(const std::string& problem, CString& strStatus);

  DECLARE_MESSAGE_MAP()

 private:
  // One synchronisation, its outcome in the tray icon and the status line.
  // Both kinds of run read (and set) the clock on the worker and finish in
  // OnRunDone: this thread never waits on the port.
  void SyncNow();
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

  // The run on the worker. While the worker is busy, it alone uses
  // m_commPort and m_run. Last, so that it waits for the worker before
  // the port goes.
  struct Run {
    bool precise = false;       // the precise setting's run, else the whole-second one
    bool set = false;           // the clock was set
    CString status;             // the run's text for the status line
    bool otherService = false;  // asked just before the run
    std::optional<history::RunStamp> stamp;  // for the run's record
    ClockReading wholeSecond{};
    PreciseOutcome preciseOutcome{};
    std::string problem;  // of holding the clock's frequency, for standard error
  };
  Run m_run;
  bool m_bDropRun = false;    // Stop came during the run: it is called off
  bool m_bRunWanted = false;  // and a Start after it wants a fresh one
  CDialogWorker m_reader;
};
