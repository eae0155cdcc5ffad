// A run, of either kind, goes on on the dialog's worker after the click or
// tick that started it; its outcome shows once the window has taken the
// worker's message. These wait for it, as the user's event loop would run.
#pragma once

#include "app/main_dialog.h"
#include "ui_test_support.h"

inline bool AwaitRun(const CTimeSyncDlg& d) { return PumpUntil([&] { return !d.RunUnderWay(); }); }
