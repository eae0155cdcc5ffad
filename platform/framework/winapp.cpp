#include "framework/winapp.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "res/resources.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/profile.h"

namespace {

// The platform's limits: a module path of MAX_PATH at first, of 32767
// characters at most; a profile text of 4096.
constexpr DWORD kMaxPath = 260;
constexpr std::size_t kLongestPath = 32768;
constexpr DWORD kProfileBuffer = 4096;

std::mutex g_mutex;
CWinApp* g_app = nullptr;

}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

CWinApp::CWinApp(const char* appName) {
  if (appName) {
    m_appName = appName;
    m_pszAppName = m_appName.c_str();
    m_bAppNameGiven = true;
  }
  std::lock_guard lock(g_mutex);
  g_app = this;
  PublishProfileName();
}

CWinApp::~CWinApp() {
  std::lock_guard lock(g_mutex);
  if (g_app == this) {
    g_app = nullptr;
    platform::SetProgramProfileName(nullptr);
  }
}

void CWinApp::PublishProfileName() const { platform::SetProgramProfileName(m_pszProfileName); }

void CWinApp::SetNamesFromPath(const char* modulePath) {
  if (!modulePath) return;
  const std::string_view path = modulePath;
  const auto lastSeparator = path.find_last_of("\\/:");
  const auto lastDot = path.rfind('.');
  // Only a dot in the file name starts the extension, never one in a folder name.
  const bool hasExtension =
      lastDot != std::string_view::npos && (lastSeparator == std::string_view::npos || lastDot > lastSeparator);
  const std::string_view cut = hasExtension ? path.substr(0, lastDot) : path;
  const std::string_view title =
      lastSeparator == std::string_view::npos ? cut : cut.substr(lastSeparator + 1);

  m_exeName = title;
  m_helpPath = std::string(cut) + ".HLP";
  m_profileName = std::string(title) + ".INI";
  m_pszExeName = m_exeName.c_str();
  m_pszHelpFilePath = m_helpPath.c_str();
  m_pszProfileName = m_profileName.c_str();
  if (!m_bAppNameGiven) {
    m_appName = title;
    m_pszAppName = m_appName.c_str();
  }
  std::lock_guard lock(g_mutex);
  if (g_app == this) PublishProfileName();
}

void CWinApp::SetProfileName(const char* profileName) {
  if (profileName) {
    m_profileName = profileName;
    m_pszProfileName = m_profileName.c_str();
  } else {
    m_profileName.clear();
    m_pszProfileName = nullptr;
  }
  std::lock_guard lock(g_mutex);
  if (g_app == this) PublishProfileName();
}


CString CWinApp::GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultValue) {
  if (!m_pszProfileName) return CString(defaultValue);
  char buffer[kProfileBuffer];
  GetPrivateProfileStringA(section, entry, defaultValue ? defaultValue : "", buffer, kProfileBuffer,
                           m_pszProfileName);
  return CString(buffer);
}

UINT CWinApp::GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue) {
  if (!m_pszProfileName) return static_cast<UINT>(defaultValue);
  return GetPrivateProfileIntA(section, entry, defaultValue, m_pszProfileName);
}

BOOL CWinApp::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) {
  if (!m_pszProfileName) return FALSE;
  return WritePrivateProfileStringA(section, entry, value, m_pszProfileName);
}

BOOL CWinApp::WriteProfileInt(LPCSTR section, LPCSTR entry, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WriteProfileString(section, entry, text);
}

CWinApp* AfxGetApp() {
  std::lock_guard lock(g_mutex);
  return g_app;
}

CWnd* AfxGetMainWnd() {
  CWinApp* app = AfxGetApp();
  return app ? app->m_pMainWnd : nullptr;
}

BOOL AfxWinInit(CWinApp* app) {
  if (!app) return FALSE;
  // The names come from the whole path, however deep the folder: a path cut to
  // MAX_PATH would end inside a folder's name and name the profile after it.
  std::string path(kMaxPath, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return FALSE;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= kLongestPath) return FALSE;  // still cut: ERROR_INSUFFICIENT_BUFFER
    path.resize(path.size() * 2);
  }
  // Programs here carry no extension: the whole file name is the title, as the
  // platform takes it from a name that ends in its ".exe" (a copy named a.b
  // uses a.b.INI, as a.b.exe would).
  std::string withExtension = path;
  withExtension += '.';
  app->SetNamesFromPath(withExtension.c_str());
  return TRUE;
}

int AfxMessageBox(LPCSTR text, UINT type, UINT /*helpId*/) {
  if (!text) text = "";
  // An OK box without an icon gets the exclamation mark, as the framework's boxes do.
  if ((type & MB_ICONMASK) == 0 && (type & 0x0F) == MB_OK) type |= MB_ICONEXCLAMATION;

  const MessageBoxHandler handler = platform::CurrentMessageBoxHandler();
  // The name people know the program by: the one it was given, else its
  // version block's product name rather than the executable's ("horalink").
  std::string caption = res::kVersion.productName;
  {
    std::lock_guard lock(g_mutex);
    if (g_app && g_app->m_pszAppName && (g_app->AppNameGiven() || caption.empty())) caption = g_app->m_pszAppName;
  }
  // Outside the lock: a box runs a nested message loop that may show another box.
  if (handler) return handler(text, caption.c_str(), type);

  std::string_view line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::fprintf(stderr, "%s: %.*s\n", caption.c_str(), static_cast<int>(line.size()), line.data());
  return IDOK;
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  CString text;
  text.LoadString(stringId);
  return AfxMessageBox(text.GetString(), type, helpId);
}
