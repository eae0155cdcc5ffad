// A pseudo-terminal for the serial tests: the layer opens the device side by
// its path; the test plays the far end on the master. The test also keeps a
// descriptor of the device side, so that closing the layer's handle never
// hangs up the pair, and to see what waits in the device's input queue.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "win32/error.h"
#include "win32/fault.h"
#include "win32/serial.h"
#include "win32/transfer.h"

namespace test {

// Bounds every wait for the kernel to move bytes; a test that gets there has failed.
inline constexpr std::chrono::seconds kPatience{5};

class PtyPair {
 public:
  PtyPair() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) return;
    m_path = name;
    m_device = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PtyPair() {
    CloseMaster();
    if (m_device >= 0) ::close(m_device);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return m_master >= 0 && m_device >= 0; }
  const std::string& Path() const { return m_path; }
  int Device() const { return m_device; }  // the test's own descriptor of the device side

  // The far end goes away: the device side is hung up.
  void CloseMaster() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

  // The far end sends.
  bool Send(std::string_view bytes) {
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else {
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
    return sent == bytes.size();
  }

  // Waits until at least `count` bytes wait in the device's input queue.
  bool WaitForInput(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int queued = 0;
      if (::ioctl(m_device, FIONREAD, &queued) != 0) return false;
      if (static_cast<std::size_t>(queued) >= count) return true;
      pollfd p{m_device, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return false;
  }

  // What the far end receives: reads until `count` bytes came or the patience ran out.
  std::string Receive(std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    char buffer[4096];
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int m_master = -1;
  int m_device = -1;
  std::string m_path;
};

// The layer's handle on the device side, opened as the program opens a port.
inline HANDLE OpenPort(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Closes a handle at the end of a scope.
class Closer {
 public:
  explicit Closer(HANDLE handle) : m_handle(handle) {}
  ~Closer() {
    if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  HANDLE Get() const { return m_handle; }
  HANDLE Release() {
    HANDLE h = m_handle;
    m_handle = nullptr;
    return h;
  }

 private:
  HANDLE m_handle;
};

// Faults injected by a test end with it.
struct FaultScope {
  FaultScope() { platform::fault::Clear(); }
  ~FaultScope() { platform::fault::Clear(); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

// A pty with the layer's port open on it, reads returning at once as the program sets them.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pty.Ok());
    m_port = OpenPort(m_pty.Path());
    ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(m_port, &immediate));
  }
  void TearDown() override {
    if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
  }

  FaultScope m_faults;
  PtyPair m_pty;
  HANDLE m_port = INVALID_HANDLE_VALUE;
};

}  // namespace test
