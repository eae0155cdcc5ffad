// Whole-file reads and crash-safe whole-file replacement, for small files that
// several processes rewrite (the profiles). Results are 0 or an errno value.
//
// Only regular files are read or replaced (links are followed): a device, a
// FIFO or a directory under a profile's name is refused with EACCES, so that
// nothing blocks on a FIFO, reads /dev/zero without end, or replaces /dev/null.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>

#include "win32/unique_fd.h"

namespace platform::files {

using platform::UniqueFd;

// An exclusive advisory lock for rewriting `path`, held until destruction. It is
// taken on a sidecar "<path>.lock", since the file itself is replaced by rename
// and a lock on it would guard an inode that is going away. The holder removes
// the sidecar as it lets go, so none is left beside the file; a lock is held
// only on the sidecar that still bears the name, so one removed meanwhile by
// its holder is never taken for the lock.
class ExclusiveLock {
 public:
  ExclusiveLock() = default;
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  int Acquire(const std::string& path);

 private:
  std::string m_lockPath;
  UniqueFd m_fd;
};

struct FileText {
  std::string text;
  bool exists = false;
  struct stat info {};
};

// Far more than any profile holds; a larger file is refused with EFBIG.
inline constexpr std::size_t kMaxTextSize = 4 * 1024 * 1024;

// A missing file (or a missing directory on its way) is no error: `exists` stays false.
int ReadText(const std::string& path, FileText& out);

// 0 when `path` is a regular file or nothing at all, else EACCES (or why it
// could not be looked at).
int CheckReplaceable(const std::string& path);

// Replaces `path` with `text` so that any reader, and the file after a crash at any
// point, holds either the old text or the new one, whole. The caller holds the
// ExclusiveLock of `path`; `old` is what it read under that lock (its permission
// bits and owner carry over, as CarryOverModeAndOwner says). A file that this process may not write, or that has no write
// permission for anyone (read-only, root included), is left alone with EACCES.
// Temporary files that a crashed writer left are removed first.
int ReplaceText(const std::string& path, const std::string& text, const FileText& old);

// Gives a new file (`fd`) that is to replace the file `old` describes that
// file's permission bits, and its owner and group where this process may give
// them (root: a user's file rewritten by root stays the user's, as it was).
// Never a set-user-ID, set-group-ID or sticky bit. 0 or an errno value.
int CarryOverModeAndOwner(int fd, const struct stat& old);

// Where a symbolic link points, so that a replacement rewrites the target rather
// than the link; any other path unchanged. A link that points nowhere gives
// ENOENT: replacing it would turn it into a file of its own.
int ResolveLink(const std::string& path, std::string& target);

// The folder of a path ("." for a bare name) and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
// ".<name>.tmp-": how a temporary file that will replace `path` begins
// (hidden, beside it); the writer adds what makes it unique.
std::string TempPrefix(const std::string& path);

// Creates the directory and its missing parents with `mode`.
int MakeDirectories(const std::string& dir, mode_t mode);

// Tests only: runs once the new text is safe in its temporary file and before it
// replaces the old file, to stand for a crash at the worst moment.
using CommitHook = std::function<void(const std::string& tempPath)>;
CommitHook SetCommitHook(CommitHook hook);  // returns the previous one

}  // namespace platform::files
