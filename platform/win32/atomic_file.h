// Whole-file reads and crash-safe whole-file replacement, for small files that
// several processes rewrite (the profiles). Results are 0 or an errno value.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "win32/unique_fd.h"

namespace platform::files {

using platform::UniqueFd;

// An exclusive advisory lock for rewriting `path`, held until destruction. It is
// taken on a sidecar "<path>.lock" that is never removed: the file itself is
// replaced by rename, so a lock on it would guard an inode that is going away.
class ExclusiveLock {
 public:
  int Acquire(const std::string& path);

 private:
  UniqueFd m_fd;
};

struct FileText {
  std::string text;
  bool exists = false;
  struct stat info {};
};

// A missing file (or a missing directory on its way) is no error: `exists` stays false.
int ReadText(const std::string& path, FileText& out);

// Replaces `path` with `text` so that any reader, and the file after a crash at any
// point, holds either the old text or the new one, whole. The caller holds the
// ExclusiveLock of `path`; `old` is what it read under that lock (mode and owner
// carry over). Temporary files that a crashed writer left are removed first.
int ReplaceText(const std::string& path, const std::string& text, const FileText& old);

// Where a symbolic link points, so that a replacement rewrites the target rather
// than the link; any other path unchanged.
std::string ResolveLink(const std::string& path);

// Creates the directory and its missing parents with `mode`.
int MakeDirectories(const std::string& dir, mode_t mode);

// Tests only: runs once the new text is safe in its temporary file and before it
// replaces the old file, to stand for a crash at the worst moment.
using CommitHook = std::function<void(const std::string& tempPath)>;
CommitHook SetCommitHook(CommitHook hook);  // returns the previous one

}  // namespace platform::files
