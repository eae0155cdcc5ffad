#include "win32/profile.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "win32/atomic_file.h"
#include "win32/error.h"
#include "win32/ini_file.h"

namespace {

using platform::Fail;

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string ConfigDirectory() {
  // A relative $XDG_CONFIG_HOME is invalid by its own rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  return HomeDirectory() + "/.config";
}

bool IsNamed(LPCSTR fileName) { return fileName && *fileName; }

std::optional<std::string> ReadValue(LPCSTR section, LPCSTR key, LPCSTR fileName) {
  if (!section || !key || !IsNamed(fileName)) return std::nullopt;
  platform::files::FileText file;
  // An unreadable profile reads like a missing one: every entry has its default.
  if (platform::files::ReadText(platform::ProfilePath(fileName), file) != 0) return std::nullopt;
  const auto doc = platform::ini::Document::Parse(file.text);
  const auto value = doc.Find(section, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool Contains(LPCSTR text, const char* chars) { return text && std::strpbrk(text, chars) != nullptr; }

// Names and values that would read back as other lines than the one written.
bool WouldBreakLines(LPCSTR section, LPCSTR key, LPCSTR value) {
  return Contains(section, "\r\n]") || Contains(key, "\r\n=") || Contains(value, "\r\n");
}

}  // namespace

namespace platform {

std::string ProfilePath(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return fileName;
  return ConfigDirectory() + "/" + fileName;
}

}  // namespace platform

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName) {
  if (!buffer || size == 0) return 0;
  const std::optional<std::string> value = ReadValue(section, key, fileName);
  const std::string_view text = value ? std::string_view(*value)
                                      : std::string_view(defaultValue ? defaultValue : "");
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memmove(buffer, text.data(), n);  // the default may lie in the buffer itself
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR fileName) {
  const std::optional<std::string> value = ReadValue(section, key, fileName);
  if (!value || value->empty()) return static_cast<UINT>(defaultValue);
  return platform::ini::IntegerValue(*value);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section || !IsNamed(fileName) || WouldBreakLines(section, key, value))
    return Fail(ERROR_INVALID_PARAMETER);

  const std::string named = platform::ProfilePath(fileName);
  if (std::strchr(fileName, '/') == nullptr) {
    const std::string dir = named.substr(0, named.rfind('/'));
    if (const int err = platform::files::MakeDirectories(dir, 0700)) return Fail(ErrorFromErrno(err));
  }
  std::string path;
  if (const int err = platform::files::ResolveLink(named, path)) return Fail(ErrorFromErrno(err));
  // Before the lock, whose file would otherwise land beside a device ("/dev/null.lock").
  if (const int err = platform::files::CheckReplaceable(path)) return Fail(ErrorFromErrno(err));

  // Read, change and replace under one lock, so that a concurrent writer's change
  // is never read before it lands and then overwritten.
  platform::files::ExclusiveLock lock;
  if (const int err = lock.Acquire(path)) return Fail(ErrorFromErrno(err));
  platform::files::FileText file;
  if (const int err = platform::files::ReadText(path, file)) return Fail(ErrorFromErrno(err));

  auto doc = platform::ini::Document::Parse(file.text);
  const bool changed = !key     ? doc.EraseSection(section)
                       : !value ? doc.EraseKey(section, key)
                                : doc.Set(section, key, value);
  if (!changed) return TRUE;
  if (const int err = platform::files::ReplaceText(path, doc.Text(), file)) return Fail(ErrorFromErrno(err));
  return TRUE;
}
