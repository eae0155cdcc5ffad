// One change of the clock at a time, across processes: whoever reads the
// clock, checks a change and makes it holds this lock throughout, so that two
// requests can never both pass the check against the same reading.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace settime {

// Root's: made by the first root process that changes the clock (the sync
// unit, or the helper run by root), 0644, so that anyone may open it to lock it.
inline constexpr const char* kLockPath = "/run/horalink-settime.lock";
// Where a process that cannot make the first one (not root, and no root
// process has made it since boot) locks instead: /run/lock is writable by
// everyone on Debian. Root, which can make the first, never locks here, so
// that no other user can keep root's changes out by holding it.
inline constexpr const char* kLockFallback = "/run/lock/horalink-settime.lock";

class ClockLock {
 public:
  // Locks `path` (opened, or made owner-writable when missing), else
  // `fallback` when `path` can be neither opened nor made; waits at most
  // `limit` for another holder. Nothing, with the cause in `error`, when the
  // lock cannot be had.
  static std::optional<ClockLock> Take(const std::string& path, const std::string& fallback,
                                       std::chrono::milliseconds limit, std::string& error);

  ClockLock(ClockLock&& other) noexcept;
  ClockLock& operator=(ClockLock&&) = delete;
  ClockLock(const ClockLock&) = delete;
  ClockLock& operator=(const ClockLock&) = delete;
  ~ClockLock();

 private:
  explicit ClockLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace settime
