// The feed tells the service manager it is ready once its sink is open, and
// only then: a datagram socket of the test's own stands in for systemd's
// ($NOTIFY_SOCKET), and what it holds when OpenSink returns is what was sent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "feed/refclock_feed.h"
#include "shm_segment.h"
#include "temp_dir.h"

namespace {

// systemd's end of the notification socket, named by NOTIFY_SOCKET for the
// object's life.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (const char* old = ::getenv("NOTIFY_SOCKET")) m_old = old;
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    m_old ? ::setenv("NOTIFY_SOCKET", m_old->c_str(), 1) : ::unsetenv("NOTIFY_SOCKET");
    if (m_fd >= 0) ::close(m_fd);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return m_bound; }

  // The datagram waiting, if one is: the sender has finished with it by the
  // time its call returns, so there is nothing to wait for.
  std::optional<std::string> Waiting() const {
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int m_fd = -1;
  bool m_bound = false;
  std::optional<std::string> m_old;
};

struct ReadyCase {
  const char* label;
  // The sink to open ("shm:N", "sock:PATH"), given a refclock-sized segment and a too-small one.
  std::function<std::string(const test::ShmSegment& fits, const test::ShmSegment& tooSmall)> sink;
  bool opens;  // else no sink, and nothing sent
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.label; }

class ServiceReady : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ServiceReady, IsToldOnlyOnceTheSinkIsOpen) {
  if (!HORALINK_SD_NOTIFY) GTEST_SKIP() << "built without libsystemd";
  const ReadyCase& c = GetParam();
  const TempDir dir;
  const NotifySocket manager(dir.File("notify"));
  ASSERT_TRUE(manager.Bound()) << std::strerror(errno);
  const test::ShmSegment fits(sizeof(test::ShmTime));
  const test::ShmSegment tooSmall(16);
  const std::string named = c.sink(fits, tooSmall);

  std::string error;
  const auto sink = feed::OpenSink(named, error);
  const std::optional<std::string> told = manager.Waiting();
  if (!c.opens) {
    EXPECT_EQ(sink, nullptr) << named;
    EXPECT_EQ(told, std::nullopt) << named << " failed (" << error << "), yet the manager was told";
  } else {
    ASSERT_NE(sink, nullptr) << named << ": " << error;
    EXPECT_EQ(told, "READY=1\nSTATUS=Feeding " + sink->Describe());
    EXPECT_EQ(manager.Waiting(), std::nullopt) << "told more than once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceReady,
    ::testing::Values(
        ReadyCase{"OwnSegment", [](const auto& fits, const auto&) { return fits.Spec(); }, true},
        ReadyCase{"ChronySocket", [](const auto&, const auto&) { return std::string("sock:/run/no/such.sock"); },
                  true},
        ReadyCase{"SegmentTooSmall", [](const auto&, const auto& tooSmall) { return tooSmall.Spec(); }, false},
        ReadyCase{"UnknownKind", [](const auto&, const auto&) { return std::string("tcp:127.0.0.1"); }, false},
        ReadyCase{"UnitOutOfRange", [](const auto&, const auto&) { return std::string("shm:256"); }, false}),
    [](const ::testing::TestParamInfo<ReadyCase>& c) { return std::string(c.param.label); });

}  // namespace
