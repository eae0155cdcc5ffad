// CCalibrateDlg: measures the GPS receiver's delay on a port and keeps it in
// the profile ([Clock] NmeaDelay), as horalink-sync --calibrate does. The
// listening (about 20 seconds) runs on a worker thread, and the dialog shows
// how many bursts have been heard. Cancel, Escape or the close box stops it
// before its next wait on the port; nothing is written then. The port is
// opened afresh for the calibration alone.
#pragma once

#include <atomic>

#include "app/main_dialog_worker.h"
#include "clocklink/calibrate.h"
#include "clocklink/comm_port.h"
#include "framework/cstring.h"
#include "framework/ui/dialog.h"
#include "nmea/burst_delay.h"

class CCalibrateDlg : public CDialog {
 public:
  explicit CCalibrateDlg(const CString& port, CWnd* pParent = nullptr, int bursts = kCalibrationBursts);
  ~CCalibrateDlg() override;  // stops the listening and waits for it

  // Listening on the worker: started and its end not yet handled.
  bool Listening() const { return m_worker.Busy(); }
  // Once the listening has ended: whether a delay was measured and written,
  // and which; whether Cancel stopped it before it was done.
  bool Written() const { return m_bWritten; }
  int WrittenMs() const { return m_writtenMs; }
  bool StoppedEarly() const { return !Listening() && m_strStatus == kCalibrationStopped; }

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  LRESULT OnProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnDone(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  void ShowResult();

  CString m_strPort;
  int m_nBursts;
  std::atomic<bool> m_bStop{false};
  bool m_bCloseWhenDone = false;
  bool m_bWritten = false;
  int m_writtenMs = 0;

  // The worker's while it is busy.
  CCommPort m_commPort{CCommPort::WithoutStoredSettings{}};
  bool m_bMeasured = false;
  nmea::DelayFigures m_figures;
  CString m_strStatus;
  MeasuredSource m_measured;  // its kind and the [Clock] entry its delay belongs in
  int m_lastHeard = -1;
  // Last, so that it waits for the worker before the rest goes.
  CDialogWorker m_worker;
};
