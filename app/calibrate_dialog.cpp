/*
 * Measures a receiver's delay on a worker thread and shows the outcome in the dialog. OnInitDialog
 * starts the work, which posts a message when its count of heard bursts changes and leaves its
 * figures in members. The worker's closing message brings OnDone, which joins the thread before
 * ShowResult reads those members and writes the profile. Cancel during the work raises m_bStop and
 * calls off the waits, so that the dialog then ends from OnDone too.
 */
#include "app/calibrate_dialog.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/resource.h"
#include "clocklink/profile_keys.h"
#include "win32/message_box.h"
#include "win32/ui/window.h"

namespace {

constexpr UINT WM_CALIBRATE_PROGRESS = WM_APP + 10;
constexpr UINT WM_CALIBRATE_DONE = WM_APP + 11;

// Nanoseconds to milliseconds, with the fraction kept: 1500000 gives 1.5.
double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// The result's field shows whole lines and does not wrap them: a long cause
// is broken between words.
constexpr std::size_t kLineLength = 64;

// Fills each line greedily, counting the joining space: a line of 60 characters takes a word of 3
// (60 + 1 + 3 = 64), while a word of 4 starts the next line. A word longer than the limit is left
// whole on a line of its own.
std::string Wrapped(const std::string& text) {
  std::string out;
  std::size_t lineStart = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(pos, end - pos);
    if (out.size() > lineStart && out.size() - lineStart + 1 + word.size() > kLineLength) {
      out += '\n';
      lineStart = out.size();
    } else if (out.size() > lineStart) {
      out += ' ';
    }
    out += word;
    pos = end + 1;
  }
  return out;
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCalibrateDlg, CDialog)
  ON_MESSAGE(WM_CALIBRATE_PROGRESS, OnProgress)
  ON_MESSAGE(WM_CALIBRATE_DONE, OnDone)
END_MESSAGE_MAP()

CCalibrateDlg::CCalibrateDlg(const CString& port, CWnd* pParent, int bursts)
    : CDialog(IDD_CALIBRATE, pParent), m_strPort(port), m_nBursts(bursts) {}

CCalibrateDlg::~CCalibrateDlg() {
  // Raised before the join: the work sees it at its next progress call, which then returns false.
  m_bStop = true;
  m_worker.Finish();
}

BOOL CCalibrateDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CString strListening;
  strListening.Format("Listening to %s...", m_strPort.GetString());
  SetDlgItemText(IDC_CALIBRATE_PROGRESS, strListening.GetString());
  // Copied here, so that the worker posts to this handle without reading the window's own member.
  const HWND hWnd = m_hWnd;
  // Its failures show in this dialog, never in boxes of their own.
  m_commPort.m_bVerbose = false;
  m_bStop = false;
  m_worker.Start(
      [this, hWnd] {
        m_bMeasured = MeasureNmeaDelay(m_commPort, m_strPort, m_nBursts, m_figures, m_strStatus,
                                       [this, hWnd](int heard, int bursts) {
                                         // Said only when it changes: the port is waited on
                                         // several times a burst.
                                         if (heard != m_lastHeard) {
                                           // It starts at -1, which matches no count, so a first
                                           // report of 0 bursts is posted as well.
                                           m_lastHeard = heard;
                                           ::PostMessageA(hWnd, WM_CALIBRATE_PROGRESS,
                                                          static_cast<WPARAM>(heard),
                                                          static_cast<LPARAM>(bursts));
                                         }
                                         return !m_bStop;
                                       },
                                       &m_measured);
        // Called off, its waits fail: that is the stop, not the port's fault.
        if (!m_bMeasured && m_bStop) m_strStatus = kCalibrationStopped;
      },
      hWnd, WM_CALIBRATE_DONE);
  return TRUE;
}

void CCalibrateDlg::OnCancel() {
  if (!m_worker.Busy()) {
    CDialog::OnCancel();
    return;
  }
  // The dialog goes when the listening has stopped, which its worker's
  // cancelled waits make prompt; this thread never waits on the port.
  m_bStop = true;
  m_worker.Cancel();  // a wait on the port ends at once
  // Tells OnDone to end the dialog in place of showing a result.
  m_bCloseWhenDone = true;
  SetDlgItemText(IDC_CALIBRATE_PROGRESS, "Stopping...");
}

LRESULT CCalibrateDlg::OnProgress(WPARAM wParam, LPARAM lParam) {
  // A count still queued when Cancel came would otherwise replace "Stopping...".
  if (m_bStop || !m_worker.Busy()) return 0;
  CString strProgress;
  strProgress.Format("Listening to %s: %d of %d bursts heard", m_strPort.GetString(), static_cast<int>(wParam),
                     static_cast<int>(lParam));
  SetDlgItemText(IDC_CALIBRATE_PROGRESS, strProgress.GetString());
  return 0;
}

LRESULT CCalibrateDlg::OnDone(WPARAM, LPARAM) {
  if (!m_worker.Busy()) return 0;
  // The thread posts this message while still running, so it is joined before anything it wrote is
  // read.
  m_worker.Finish();
  // A Cancel that comes after the measurement succeeded, but before this message, still leaves the
  // profile as it was, since ShowResult is skipped.
  if (m_bCloseWhenDone) {
    EndDialog(IDCANCEL);
    return 0;
  }
  ShowResult();
  SetDlgItemText(IDCANCEL, "Close");
  return 0;
}

// Written from this thread: the profile is the window's to write.
void CCalibrateDlg::ShowResult() {
  CString strProgress;
  CString strResult;
  if (!m_bMeasured) {
    strProgress = "Nothing written: the delay was not measured.";
    strResult = Wrapped(WithoutLineEnd(m_strStatus.GetString())).c_str();
  } else {
    char figures[200];
    std::snprintf(figures, sizeof figures, "Receiver delay %.1f ms (spread %.1f ms over %d bursts, %.1f to %.1f ms).",
                  Ms(m_figures.delayNs), Ms(m_figures.spreadNs), m_figures.used, Ms(m_figures.lowNs),
                  Ms(m_figures.highNs));
    // Set before the entry is checked, so the measured figures show even when nothing gets
    // written.
    strProgress = figures;
    const std::optional<int> entry = NmeaDelayEntry(m_figures.delayNs);
    if (!entry) {
      strResult.Format(
          "A delay beyond %d ms either way is no receiver's: the receiver's time\n"
          "or the computer's clock is off by as much. Nothing written.",
          keys::kMaxNmeaDelay);
    } else if (!WriteNmeaDelay(*entry, m_measured.delayEntry.c_str())) {
      strResult = "The profile could not be written: nothing changed.";
    } else {
      // Set only after the write succeeded, so that Written() never reports a delay the profile
      // refused.
      m_bWritten = true;
      m_writtenMs = *entry;
      strResult.Format("Wrote %s=%d to [%s]: runs take it off every reading.", m_measured.delayEntry.c_str(),
                       *entry, keys::kClock);
    }
  }
  SetDlgItemText(IDC_CALIBRATE_PROGRESS, strProgress.GetString());
  SetDlgItemText(IDC_CALIBRATE_RESULT, strResult.GetString());
}
