/*
 * Looks settings up in the application's profile on each call, falling back when there is no
 * application or profile name.
 */
#include "clocklink/settings.h"

#include "clocklink/profile_keys.h"
#include "framework/winapp.h"

DWORD MillisecondsSetting(const char* entry, int defaultValue) {
  CWinApp* app = AfxGetApp();
  const UINT stored = app != nullptr && app->m_pszProfileName != nullptr
                          ? app->GetProfileInt(keys::kCommunication, entry, defaultValue)
                          : static_cast<UINT>(defaultValue);
  // The platform's integers are signed decimal text: read back as such.
  const int value = static_cast<int>(stored);
  // A stored -1, 4294967295 as UINT, is negative again here and gives the default; 0 is kept.
  return static_cast<DWORD>(value < 0 ? defaultValue : value);
}

bool PreciseSetting() {
  CWinApp* app = AfxGetApp();
  // The null checks must precede the GetProfileInt call through app.
  return app != nullptr && app->m_pszProfileName != nullptr &&
         app->GetProfileInt(keys::kUpdate, keys::kPrecise, 0) == 1;
}
