// The program's resource tables: strings, version, and (with the user interface)
// dialogs, menus and icons. Data only.
#pragma once

#include <cstddef>

namespace res {

struct StringEntry {
  unsigned id;
  const char* text;
};

// The string table, sorted by id.
extern const StringEntry kStrings[];
extern const std::size_t kStringCount;

// Null when the table holds no such string.
const char* FindString(unsigned id);

struct VersionInfo {
  unsigned major, minor, build, revision;
  const char* productName;
  const char* companyName;
  const char* fileDescription;
  const char* versionText;  // "1.0.0.3"
};
extern const VersionInfo kVersion;

}  // namespace res
