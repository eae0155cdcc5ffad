#include "win32/log_file.h"

#include <dirent.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "win32/atomic_file.h"

namespace platform {
namespace {

std::atomic<unsigned> g_nextTemp{0};

using files::DirectoryOf;
using files::TempPrefix;

// A report whose program died before it was over (killed while its message
// box was up) leaves its temporary file; it is removed by the next report.
void RemoveLeftovers(const std::string& dir, const std::string& prefix) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const long pid = std::strtol(entry->d_name + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlinkat(::dirfd(d.get()), entry->d_name, 0);
    }
  }
}

// A new file of ours beside `target`, created exclusively (a link planted
// under its name is never followed), private to the user: a report may land
// in a folder others can read.
// Named ".<name>.tmp-<pid>-<n>": hidden, and naming the process that writes it.
int CreateTemp(const std::string& target, std::string& tempName) {
  const std::string dir = DirectoryOf(target);
  const std::string prefix = TempPrefix(target);
  RemoveLeftovers(dir, prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempName = dir + "/" + prefix + std::to_string(::getpid()) + "-" + std::to_string(g_nextTemp++);
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

LogFile::LogFile(const char* fileName) : m_stream(nullptr) {
  if (fileName == nullptr || *fileName == '\0') return;
  m_target = fileName;
  struct stat named {};
  const bool exists = ::lstat(fileName, &named) == 0;
  if (exists ? !S_ISREG(named.st_mode) : errno != ENOENT) return;

  const int fd = CreateTemp(m_target, m_temp);
  if (fd < 0) return;
  if (exists) {
    // The report takes the place of the old one with its permissions, and
    // for root with its owner too.
    static_cast<void>(files::CarryOverModeAndOwner(fd, named));
  }
  // The buffer owns the descriptor from here on and closes it.
  m_file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
  m_stream.rdbuf(m_file.get());
}

LogFile::~LogFile() {
  if (!m_file) return;
  m_stream.flush();
  const bool whole = m_stream.good();
  m_stream.rdbuf(nullptr);
  m_file.reset();  // closes the file
  if (!whole || ::rename(m_temp.c_str(), m_target.c_str()) != 0) ::unlink(m_temp.c_str());
}

}  // namespace platform
