#include "win32/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::files {
namespace {

std::mutex g_hookMutex;
CommitHook g_commitHook;

int WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Only a writer that holds the lock has a temporary file, so under the lock any
// file of ours is a crashed writer's leftover.
void RemoveLeftovers(const std::string& dir, const std::string& prefix) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
      ::unlinkat(::dirfd(d.get()), entry->d_name, 0);
  }
}

void SyncDirectory(const std::string& dir) {
  // Makes the rename itself durable; a file system that cannot sync a directory
  // has already done all it can, so a failure here is not the write's failure.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

void RunCommitHook(const std::string& tempPath) {
  CommitHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_commitHook;
  }
  if (hook) hook(tempPath);
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempPrefix(const std::string& path) {
  // Appended piece by piece: GCC 12 at -O3 warns, wrongly, that a literal put
  // in front of a temporary string may overlap it (-Wrestrict).
  std::string prefix = ".";
  prefix += BaseNameOf(path);
  prefix += ".tmp-";
  return prefix;
}

ExclusiveLock::~ExclusiveLock() {
  // Removed while still held: whoever waits on it then finds it gone and
  // takes a fresh one.
  if (m_fd.Valid()) ::unlink(m_lockPath.c_str());
}

int ExclusiveLock::Acquire(const std::string& path) {
  const std::string lockPath = path + ".lock";
  for (;;) {
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return errno;
    while (::flock(fd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) return errno;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.Get(), &held) != 0) return errno;
    if (::lstat(lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      m_lockPath = lockPath;
      m_fd = std::move(fd);
      return 0;
    }
    // Its holder removed it as it let go: the lock is on whatever bears the name now.
  }
}

int ReadText(const std::string& path, FileText& out) {
  out = FileText{};
  // Looked at before it is opened: opening a device may already do something
  // (a serial port's lines change), and opening a FIFO waits for a writer.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    const int err = errno;
    return (err == ENOENT || err == ENOTDIR) ? 0 : err;
  }
  if (!S_ISREG(named.st_mode)) return EACCES;
  if (static_cast<std::size_t>(named.st_size) > kMaxTextSize) return EFBIG;

  // Non-blocking in case a FIFO took the name meanwhile; then it is not the file looked at.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    const int err = errno;
    return (err == ENOENT || err == ENOTDIR) ? 0 : err;
  }
  if (::fstat(fd.Get(), &out.info) != 0) return errno;
  if (!S_ISREG(out.info.st_mode)) return EACCES;
  // A file that grows while it is read is cut off at the limit, and refused.
  char chunk[8192];
  while (out.text.size() <= kMaxTextSize) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    out.text.append(chunk, static_cast<std::size_t>(n));
  }
  if (out.text.size() > kMaxTextSize) {
    out = FileText{};
    return EFBIG;
  }
  out.exists = true;
  return 0;
}

int CheckReplaceable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int err = errno;
    return (err == ENOENT || err == ENOTDIR) ? 0 : err;
  }
  return S_ISREG(info.st_mode) ? 0 : EACCES;
}

int ReplaceText(const std::string& path, const std::string& text, const FileText& old) {
  // Renaming over a file needs no right to the file itself: ask for it, as
  // writing it in place would. Root may write anything, so a file without any
  // write permission counts as marked read-only by its owner, for root too.
  if (old.exists && ((old.info.st_mode & 0222) == 0 ||
                     ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)) {
    return EACCES;
  }
  if (text.size() > kMaxTextSize) return EFBIG;  // it could not be read back
  const std::string dir = DirectoryOf(path);
  const std::string prefix = TempPrefix(path);
  RemoveLeftovers(dir, prefix);

  // mkstemp creates the name exclusively: a link planted under it is never followed.
  std::string tempName = dir + "/" + prefix + "XXXXXX";
  std::vector<char> temp(tempName.begin(), tempName.end());
  temp.push_back('\0');
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.Valid()) return errno;
  tempName = temp.data();

  auto fail = [&](int err) {
    fd.Close();
    ::unlink(tempName.c_str());
    return err;
  };

  if (old.exists) {
    if (const int err = CarryOverModeAndOwner(fd.Get(), old.info)) return fail(err);
  }
  if (const int err = WriteAll(fd.Get(), text)) return fail(err);
  if (::fsync(fd.Get()) != 0) return fail(errno);
  if (const int err = fd.Close()) return fail(err);

  RunCommitHook(tempName);

  if (::rename(tempName.c_str(), path.c_str()) != 0) return fail(errno);
  SyncDirectory(dir);
  return 0;
}

int CarryOverModeAndOwner(int fd, const struct stat& old) {
  // Handing the file back to its owner gives no one anything new: they held the
  // old one. Anyone but root may not give a file away, and keeps it as their
  // own; that is no failure of the rewrite.
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    const int given = ::fchown(fd, old.st_uid, old.st_gid);
    static_cast<void>(given);
  }
  // Only the permission bits, set after the owner (whose change may clear
  // bits). The text is never a program: a set-ID bit on it would run whatever
  // it holds with its owner's or group's rights once it was made executable,
  // and carried over it would outlive every rewrite.
  return ::fchmod(fd, old.st_mode & 0777) == 0 ? 0 : errno;
}

int ResolveLink(const std::string& path, std::string& target) {
  target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return errno;
  target = real.get();
  return 0;
}

int MakeDirectories(const std::string& dir, mode_t mode) {
  if (dir.empty()) return 0;
  for (std::size_t pos = 1;; ++pos) {
    pos = dir.find('/', pos);
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return errno;
    if (pos == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

CommitHook SetCommitHook(CommitHook hook) {
  std::lock_guard lock(g_hookMutex);
  std::swap(hook, g_commitHook);
  return hook;
}

}  // namespace platform::files
