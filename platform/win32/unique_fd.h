// Owns one file descriptor and closes it exactly once.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  explicit operator bool() const { return Valid(); }
  int Release() { return std::exchange(m_fd, -1); }
  void Reset(int fd = -1) {
    Close();
    m_fd = fd;
  }
  // 0 or errno. Linux releases the descriptor even when close reports an
  // error: never retry.
  int Close() {
    if (m_fd < 0) return 0;
    return ::close(Release()) == 0 ? 0 : errno;
  }

 private:
  int m_fd = -1;
};

}  // namespace platform
