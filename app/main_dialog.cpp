#include "app/main_dialog.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/calibrate_dialog.h"
#include "app/resource.h"
#include "clocklink/advice.h"
#include "clocklink/clock_kind.h"
#include "clocklink/hold.h"
#include "clocklink/precise_reading.h"
#include "clocklink/precise_run.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/profile_keys.h"
#include "clocklink/run_record.h"
#include "clocklink/settings.h"
#include "clocklink/sync_run.h"
#include "clocklink/time_service.h"
#include "framework/ui/dc.h"
#include "framework/ui/instance.h"
#include "framework/ui/menu.h"
#include "framework/winapp.h"
#include "history/store.h"
#include "win32/crt.h"
#include "win32/ui/dialog.h"
#include "win32/ui/icon.h"
#include "win32/ui/window.h"

namespace {

constexpr UINT kNoTimer = 0xFFFFFFFFu;
constexpr UINT WM_RUN_DONE = WM_APP + 1;
constexpr unsigned long long kMaxTimerMs = USER_TIMER_MAXIMUM;

}  // namespace

const char* GetTimeZoneName() {
  crt::_tzset();
  const char* const* names = crt::_tzname();
  return crt::_daylight() ? names[1] : names[0];
}

const char* GetGmtTimeText() {
  const std::time_t now = crt::time(nullptr);
  const std::tm* time = std::gmtime(&now);
  return time ? crt::asctime(time) : nullptr;
}

const char* GetLocalTimeText() {
  const std::time_t now = crt::time(nullptr);
  const std::tm* time = std::localtime(&now);
  return time ? crt::asctime(time) : nullptr;
}

// ---- The About box ----

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

// ---- The main dialog ----

BEGIN_MESSAGE_MAP(CTimeSyncDlg, CDialog)
  ON_MESSAGE(WM_USER, OnTrayNotify)
  ON_WM_SYSCOMMAND()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_COMMAND(IDC_EXIT, OnExit)
  ON_COMMAND(ID_CLOCK_CONFIGURE, OnConfigure)
  ON_WM_TIMER()
  ON_COMMAND(IDC_START, OnStart)
  ON_COMMAND(IDC_STOP, OnStop)
  ON_COMMAND(ID_CLOCK_START, OnStart)
  ON_COMMAND(ID_CLOCK_EXIT, OnExit)
  ON_COMMAND(ID_CLOCK_STOP, OnStop)
  ON_COMMAND(ID_CLOCK_CALIBRATE, OnCalibrate)
  ON_CBN_DROPDOWN(IDC_COMMPORT, OnDropDownPort)
  ON_CBN_SELCHANGE(IDC_COMMPORT, OnSelChangePort)
  ON_COMMAND(ID_CLOCK_HISTORY, OnHistory)
  ON_COMMAND(ID_CLOCK_PRECISE, OnPrecise)
  ON_MESSAGE(WM_RUN_DONE, OnRunDone)
END_MESSAGE_MAP()

CTimeSyncDlg::CTimeSyncDlg(CWnd* pParent)
    : CDialog(IDD_TIMESYNC_DIALOG, pParent), m_trayIcon(IDR_TRAY), m_portBox(*this, IDC_COMMPORT, m_commPort) {
  // Once, for the program's whole run.
  m_strTimeZone = GetTimeZoneName();
  m_hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
  m_nClockTimer = kNoTimer;
  m_nSyncTimer = kNoTimer;
}

void CTimeSyncDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_GMT, m_strGmtTime);
  DDX_Text(pDX, IDC_LOCALTIME, m_strLocalTime);
  DDX_Text(pDX, IDC_TIMEZONE, m_strTimeZone);
}

BOOL CTimeSyncDlg::OnInitDialog() {
  // From here on port failures show in the status line, never in boxes; the
  // port writes the flag back, so the profile keeps 0 too.
  m_commPort.m_bVerbose = false;

  CDialog::OnInitDialog();

  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    pSysMenu->DeleteMenu(SC_MAXIMIZE, MF_BYCOMMAND);
    pSysMenu->DeleteMenu(SC_RESTORE, MF_BYCOMMAND);
    pSysMenu->DeleteMenu(SC_SIZE, MF_BYCOMMAND);
    CString strAboutMenu;
    strAboutMenu.LoadString(IDS_ABOUTBOX);
    if (!strAboutMenu.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu.GetString());
    }
    CString strPreciseMenu;
    strPreciseMenu.LoadString(IDS_PRECISE);
    if (!strPreciseMenu.IsEmpty())
      pSysMenu->AppendMenu(MF_STRING, IDM_PRECISE, strPreciseMenu.GetString());
    CString strHistoryMenu;
    strHistoryMenu.LoadString(IDS_HISTORY);
    if (!strHistoryMenu.IsEmpty())
      pSysMenu->AppendMenu(MF_STRING, IDM_HISTORY, strHistoryMenu.GetString());
    CString strCalibrateMenu;
    strCalibrateMenu.LoadString(IDS_CALIBRATE);
    if (!strCalibrateMenu.IsEmpty())
      pSysMenu->AppendMenu(MF_STRING, IDM_CALIBRATE, strCalibrateMenu.GetString());
  }
  ShowPreciseSetting(PreciseSetting());

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_trayIcon.SetCallbackWindow(this, WM_USER);
  m_trayIcon.SetIcon(IDI_STOPPED);

  m_nClockTimer = static_cast<UINT>(SetTimer(IDT_CLOCK, 1000, nullptr));

  CString strDefaultPort;
  m_commPort.GetDefaultPort(strDefaultPort);
  m_portBox.Fill(AfxGetApp()->GetProfileString("Communication", "CommPort", strDefaultPort.GetString()));

  SetDlgItemText(IDC_FREQUENCY, AfxGetApp()->GetProfileString("Update", "Frequency", "60").GetString());

  UpdateData(FALSE);
  return TRUE;
}

void CTimeSyncDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else if ((nID & 0xFFF0) == IDM_PRECISE) {
    OnPrecise();
  } else if ((nID & 0xFFF0) == IDM_HISTORY) {
    OnHistory();
  } else if ((nID & 0xFFF0) == IDM_CALIBRATE) {
    OnCalibrate();
  } else if (nID == SC_MINIMIZE && platform::ui::NotificationAreaAvailable()) {
    // Only the tray icon brings the window back; without a notification area
    // it minimises as usual.
    ShowWindow(SW_HIDE);
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CTimeSyncDlg::OnConfigure() { ShowWindow(SW_RESTORE); }

void CTimeSyncDlg::OnCalibrate() {
  ShowWindow(SW_RESTORE);
  // The runs and the calibration would take the port from each other.
  if (m_nSyncTimer != kNoTimer || ReadingUnderWay()) {
    AfxMessageBox("Stop the runs before calibrating the receiver: both need the port.", MB_OK | MB_ICONINFORMATION);
    return;
  }
  CString strPort;
  GetDlgItemText(IDC_COMMPORT, strPort);
  CCalibrateDlg dlg(strPort, this);
  dlg.DoModal();
}

void CTimeSyncDlg::OnDropDownPort() { m_portBox.OnDropDown(); }

void CTimeSyncDlg::OnSelChangePort() { m_portBox.OnSelChange(); }

// The tray menu's items do what the window's own menu does.
void CTimeSyncDlg::OnHistory() { m_history.ShowWindow(GetSafeHwnd()); }

void CTimeSyncDlg::OnPrecise() { TogglePreciseSetting(); }

void CTimeSyncDlg::ShowPreciseSetting(bool precise) {
  if (CMenu* pSysMenu = GetSystemMenu(FALSE))
    pSysMenu->CheckMenuItem(IDM_PRECISE, MF_BYCOMMAND | (precise ? MF_CHECKED : MF_UNCHECKED));
  m_trayIcon.CheckMenuItem(ID_CLOCK_PRECISE, precise);
}

// From what the profile holds now, not from the check mark: the next run
// reads the profile, and the user toggles what that run will do.
void CTimeSyncDlg::TogglePreciseSetting() {
  const bool precise = !PreciseSetting();
  AfxGetApp()->WriteProfileInt(keys::kUpdate, keys::kPrecise, precise ? 1 : 0);
  ShowPreciseSetting(PreciseSetting());
}

void CTimeSyncDlg::OnStart() {
  UpdateData(TRUE);
  CString strFrequency;
  GetDlgItemText(IDC_FREQUENCY, strFrequency);
  const int nFrequency = crt::atoi(strFrequency.GetString());
  if (nFrequency < 1) {
    AfxMessageBox(IDS_FREQUENCY, MB_OK);
    return;
  }
  OnStop();
  StartSyncTimer(static_cast<unsigned long long>(nFrequency));
  SyncNow();
}

void CTimeSyncDlg::OnStop() {
  // A run under way is called off: from here on it sets nothing, and its end
  // shows nothing unless it had set the clock before.
  if (m_reader.Busy()) {
    m_reader.Cancel();
    m_bDropRun = true;
  }
  m_bRunWanted = false;
  if (m_nSyncTimer != kNoTimer) KillTimer(m_nSyncTimer);
  m_nSyncTimer = kNoTimer;
  m_syncLeftMs = 0;
  m_trayIcon.SetIcon(IDI_STOPPED);
}

void CTimeSyncDlg::StartSyncTimer(unsigned long long seconds) {
  // In 64 bits: seconds * 1000 wraps in 32 for intervals above 4294967 s.
  m_syncPeriodMs = seconds * 1000;
  m_syncLeftMs = m_syncPeriodMs;
  const unsigned long long step = std::min(m_syncLeftMs, kMaxTimerMs);
  m_syncLeftMs -= step;
  m_nSyncTimer = static_cast<UINT>(SetTimer(IDT_SYNC, static_cast<UINT>(step), nullptr));
}

void CTimeSyncDlg::OnSyncTick() {
  if (m_syncPeriodMs > kMaxTimerMs) {
    // A long interval runs in steps; the run comes when the last one ends.
    if (m_syncLeftMs == 0) m_syncLeftMs = m_syncPeriodMs;
    const unsigned long long step = std::min(m_syncLeftMs, kMaxTimerMs);
    const bool due = m_syncLeftMs == m_syncPeriodMs;
    m_syncLeftMs -= step;
    m_nSyncTimer = static_cast<UINT>(SetTimer(IDT_SYNC, static_cast<UINT>(step), nullptr));
    if (!due) return;
  }
  SyncNow();
}

void CTimeSyncDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == IDT_CLOCK) {
    m_strGmtTime = GetGmtTimeText();
    m_strLocalTime = GetLocalTimeText();
    UpdateData(FALSE);
  } else if (nIDEvent == IDT_SYNC) {
    OnSyncTick();
  }
  CDialog::OnTimer(nIDEvent);
}

void CTimeSyncDlg::SyncNow() {
  if (m_reader.Busy()) {
    // A tick during a run starts no second one; a Start after a Stop gets a
    // fresh run once the one called off is over.
    if (m_bDropRun) m_bRunWanted = true;
    return;
  }
  CString strPort;
  GetDlgItemText(IDC_COMMPORT, strPort);
  const bool precise = PreciseSetting();
  const hold::Mode holdMode = hold::HoldSetting();
  m_run = Run{};
  m_run.precise = precise;
  m_run.stamp.emplace("horalink", precise ? "precise" : "whole-second", strPort.GetString());
  m_bDropRun = false;
  m_bRunWanted = false;
  // The same steps, in the same order, as when the run was made here: only the
  // waiting has moved. The clock is set on the worker, before the port is
  // closed; Stop and Exit call the run off, after which it sets nothing.
  m_reader.Start(
      [this, strPort, precise, holdMode] {
        // The kind an earlier run found on the port, from the history: a port
        // where a receiver was heard is never written to, and a known command
        // clock is asked at once. A run in this process that found the kind
        // has the last word.
        RememberKind(m_commPort, strPort, history::Store::DefaultPath());
        // Asked before the run: a step of ours marks the kernel's clock as not
        // synchronised, hiding the service until it has set the clock again.
        m_run.otherService = OtherTimeServiceKeepsClock();
        const std::string historyPath = history::Store::DefaultPath();
        // The kernel forgot the frequency held at boot: set again before the
        // reading, so that it sees the clock as it will run.
        m_run.problem = hold::RestoreAfterBoot(holdMode, m_run.otherService);
        if (precise) {
          PreciseReading reading;
          ReceiverNotes notes;
          std::string kind;
          const bool read = ReadAnyClockPrecisely(m_commPort, strPort, reading, m_run.status, &notes, &kind);
          m_run.stamp->SetKind(kind);
          m_run.set = read && SetClockFromReading(reading, m_run.status, &notes, &m_run.preciseOutcome);
          const hold::Steered steered = hold::Steer(
              runrecord::Precise(*m_run.stamp, m_run.set, m_run.status, m_run.preciseOutcome, m_run.otherService),
              holdMode, historyPath);
          if (!steered.problem.empty()) m_run.problem = steered.problem;
          if (m_run.set) m_run.status = hold::WithHolding(m_run.status.GetString(), steered).c_str();
        } else {
          std::string kind;
          m_run.set = SyncClock(m_commPort, strPort, m_run.status, &m_run.wholeSecond, &kind);
          m_run.stamp->SetKind(kind);
        }
      },
      m_hWnd, WM_RUN_DONE);
}

LRESULT CTimeSyncDlg::OnRunDone(WPARAM, LPARAM) {
  if (!m_reader.Busy()) return 0;
  m_reader.Finish();
  const bool dropped = m_bDropRun;
  m_bDropRun = false;
  // A run called off sets nothing from then on; one that had set the clock
  // before says so, and is kept in the history, like any other.
  if (!m_run.problem.empty()) std::fprintf(stderr, "horalink: %s\n", m_run.problem.c_str());
  if (!dropped || m_run.set) {
    CString strStatus = m_run.status;
    AddHistoryProblem(m_run.precise ? m_history.RecordPrecise(*m_run.stamp, m_run.set, strStatus,
                                                             m_run.preciseOutcome, m_run.otherService)
                                    : m_history.RecordWholeSecond(*m_run.stamp, m_run.set, strStatus,
                                                                  m_run.wholeSecond, m_run.otherService),
                      strStatus);
    ShowOutcome(m_run.set, m_run.otherService, strStatus);
    if (dropped) m_trayIcon.SetIcon(IDI_STOPPED);  // the runs are off all the same
  }
  if (dropped && m_bRunWanted) {
    m_bRunWanted = false;
    SyncNow();
  }
  return 0;
}

// The history never fails a run; its first problem shows once, after the
// run's own text.
void CTimeSyncDlg::AddHistoryProblem(const std::string& problem, CString& strStatus) {
  if (problem.empty()) return;
  std::fprintf(stderr, "horalink: %s\n", problem.c_str());
  std::string text = strStatus.GetString();
  const bool endsLine = !text.empty() && text.back() == '\n';
  if (endsLine) text.pop_back();
  text += " [" + problem + "]" + (endsLine ? "\n" : "");
  strStatus = text.c_str();
}

void CTimeSyncDlg::ShowOutcome(bool bSet, bool bOtherService, const CString& strStatus) {
  // The tip warns for as long as the other service is there, whatever the
  // icon; standard error (a journal) hears of it once.
  m_trayIcon.SetStandingTip(bOtherService ? kOtherTimeServiceTip : nullptr);
  // The status line keeps the run's own text; the tip adds the port's report
  // of a failure (naming the device) and what to do.
  CString strPort;
  GetDlgItemText(IDC_COMMPORT, strPort);
  std::string report;
  if (!bSet) {
    report = m_commPort.LastReport();
    // The step's name is for the log; a person wants the system's words.
    if (const auto lineEnd = report.find('\n'); lineEnd != std::string::npos && lineEnd + 1 < report.size())
      report.erase(0, lineEnd + 1);
  }
  m_trayIcon.SetStatus([this] { return m_nSyncTimer != kNoTimer; }, strStatus.GetString(), report,
                       bSet ? std::string() : advice::For(strStatus.GetString(), strPort.GetString()));
  m_trayIcon.SetIcon(bSet ? IDI_SYNCED : IDI_STOPPED);
  if (bOtherService && !m_bToldOfTimeService) {
    m_bToldOfTimeService = true;
    std::fprintf(stderr, "horalink: %s\n", kOtherTimeServiceWarning);
  }
  SetDlgItemText(IDC_STATUS, strStatus.GetString());
}

void CTimeSyncDlg::OnExit() {
  // The window goes at once; a run under way is called off, sets nothing from
  // here on, and ends within moments, so the program does too.
  ShowWindow(SW_HIDE);
  m_reader.Cancel();
  UpdateData(TRUE);
  CString strPort;
  GetDlgItemText(IDC_COMMPORT, strPort);
  AfxGetApp()->WriteProfileString("Communication", "CommPort", strPort.GetString());
  CString strFrequency;
  GetDlgItemText(IDC_FREQUENCY, strFrequency);
  AfxGetApp()->WriteProfileString("Update", "Frequency", strFrequency.GetString());
  OnOK();
}

LRESULT CTimeSyncDlg::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
  m_trayIcon.HandleNotification(wParam, lParam);
  return 0;
}

void CTimeSyncDlg::OnDestroy() {
  // A run under way is called off and waited for (its waits end at once);
  // its message, to a window gone, is never delivered.
  m_reader.Cancel();
  m_reader.Finish();
  m_bDropRun = false;
  m_bRunWanted = false;
  WinHelp(0, HELP_QUIT);
  CDialog::OnDestroy();
}

void CTimeSyncDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HICON CTimeSyncDlg::OnQueryDragIcon() { return m_hIcon; }
