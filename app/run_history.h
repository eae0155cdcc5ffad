// The desktop program's runs in the history file, and its History window.
#pragma once

#include <string>

#include "clocklink/precise_run.h"
#include "clocklink/sync_run.h"
#include "framework/cstring.h"
#include "history/record.h"
#include "history/store.h"
#include "win32/ui/user_types.h"

class CRunHistory {
 public:
  CRunHistory();  // the user's history file (history::Store::DefaultPath)

  // The run's record, from what it did. Gives the first problem with the
  // file, once in the program's run; empty otherwise. Never fails the run.
  std::string RecordWholeSecond(const history::RunStamp& stamp, bool set, const CString& status,
                                const ClockReading& reading, bool otherService);
  std::string RecordPrecise(const history::RunStamp& stamp, bool set, const CString& status,
                            const PreciseOutcome& outcome, bool otherService);

  // Opens the History window (above `owner`), or brings it forward.
  void ShowWindow(HWND owner);

 private:
  std::string Keep(history::Record record);

  history::Store m_store;
};
