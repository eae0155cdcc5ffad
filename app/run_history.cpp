#include "app/run_history.h"

#include "clocklink/run_record.h"
#include "gui/history_view.h"
#include "gui/history_window.h"
#include "win32/clock_seam.h"

using history::Record;

CRunHistory::CRunHistory() : m_store(history::Store::DefaultPath()) {}

std::string CRunHistory::Keep(Record record) {
  // The frequency the run left, for the drift worked out from the history.
  if (!record.freqPpm) record.freqPpm = platform::ReadClockFrequency();
  m_store.Add(record);
  // Closed at once (the log folded in): however the program ends, signals
  // included, it leaves the file whole.
  m_store.Close();
  gui::RefreshHistoryWindow();
  return m_store.TakeProblem();
}

std::string CRunHistory::RecordWholeSecond(const history::RunStamp& stamp, bool set,
                                           const CString& status, const ClockReading& reading,
                                           bool otherService) {
  return Keep(runrecord::WholeSecond(stamp, set, status, reading, otherService));
}

std::string CRunHistory::RecordPrecise(const history::RunStamp& stamp, bool set,
                                       const CString& status, const PreciseOutcome& outcome,
                                       bool otherService) {
  return Keep(runrecord::Precise(stamp, set, status, outcome, otherService));
}

void CRunHistory::ShowWindow(HWND owner) {
  std::vector<std::string> paths = history::Store::ReadPaths();
  paths.front() = m_store.Path();
  gui::ShowRunHistory(owner, paths);
}
