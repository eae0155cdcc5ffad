// The helper's own connection to the system log, against sockets of the
// test's making in place of /dev/log: the record's form on a datagram and on a
// stream socket, and the error for a log that is not there.

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cctype>
#include <string_view>
#include <string>

#include "settime/system_log.h"
#include "temp_dir.h"

namespace {

// A listening (stream) or bound (datagram) socket at `path`; -1 on failure.
int Listen(const std::string& path, int type) {
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
    return -1;
  }
  return fd;
}

class SystemLogKind : public ::testing::TestWithParam<int> {};

TEST_P(SystemLogKind, SendsEachRecordWholeWithPriorityTimeTagAndProcess) {
  TempDir dir;
  const std::string path = dir.File("log");
  const int server = Listen(path, GetParam());
  ASSERT_GE(server, 0) << std::strerror(errno);
  settime::SystemLog log = settime::SystemLog::Open(path.c_str());
  ASSERT_EQ(log.Send(LOG_NOTICE, "user alice (uid 1000) steps the clock"), 0);
  ASSERT_EQ(log.Send(LOG_INFO, "second"), 0);

  std::string received;
  const int reader = GetParam() == SOCK_STREAM ? ::accept(server, nullptr, nullptr) : server;
  ASSERT_GE(reader, 0);
  // Both records are queued already: a datagram per read, or the stream's bytes.
  char buffer[512];
  for (int i = 0; i < 2; ++i) {
    const ssize_t n = ::recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    if (GetParam() == SOCK_DGRAM) received += '\n';
  }
  if (reader != server) ::close(reader);
  ::close(server);

  // Each record: "<PRI>Mmm dd hh:mm:ss horalink-settime[PID]: TEXT", then the
  // end a stream needs (a NUL) or none (a datagram, here a line feed).
  const char end = GetParam() == SOCK_STREAM ? '\0' : '\n';
  const std::string tag = " horalink-settime[" + std::to_string(::getpid()) + "]: ";
  struct Expected {
    int priority;
    const char* text;
  };
  const Expected expected[] = {{LOG_AUTHPRIV | LOG_NOTICE, "user alice (uid 1000) steps the clock"},
                               {LOG_AUTHPRIV | LOG_INFO, "second"}};
  std::string_view rest = received;
  for (const Expected& want : expected) {
    const std::size_t stop = rest.find(end);
    ASSERT_NE(stop, std::string_view::npos) << received;
    const std::string_view one = rest.substr(0, stop);
    rest.remove_prefix(stop + 1);
    const std::size_t close = one.find('>');
    ASSERT_TRUE(one.starts_with('<') && close != std::string_view::npos) << one;
    EXPECT_EQ(std::stoi(std::string(one.substr(1, close - 1))), want.priority) << one;
    // "Dec 16 09:05:07": the month's three letters, a day padded with a space.
    const std::string_view stamp = one.substr(close + 1, 15);
    ASSERT_EQ(stamp.size(), 15u) << one;
    const auto letter = [&](std::size_t i) { return static_cast<unsigned char>(stamp[i]); };
    EXPECT_TRUE(std::isupper(letter(0)) && std::islower(letter(1)) && std::islower(letter(2)) &&
                stamp[3] == ' ' && stamp[6] == ' ' && stamp[9] == ':' && stamp[12] == ':')
        << one;
    EXPECT_EQ(one.substr(close + 16), tag + want.text) << one;
  }
  EXPECT_TRUE(rest.empty()) << received;
}

INSTANTIATE_TEST_SUITE_P(Sockets, SystemLogKind, ::testing::Values(SOCK_DGRAM, SOCK_STREAM),
                         [](const auto& c) { return std::string(c.param == SOCK_DGRAM ? "Datagram" : "Stream"); });

TEST(SystemLog, ThatIsNotThereRefusesEveryRecordWithTheCause) {
  TempDir dir;
  settime::SystemLog log = settime::SystemLog::Open(dir.File("no-log").c_str());
  EXPECT_EQ(log.Send(LOG_NOTICE, "anything"), ENOENT);
  EXPECT_EQ(log.Send(LOG_NOTICE, "anything"), ENOENT);
}

// A daemon that has gone since the connection was made: the record is not taken.
TEST(SystemLog, WhoseDaemonHasGoneRefusesTheRecord) {
  TempDir dir;
  const std::string path = dir.File("log");
  const int server = Listen(path, SOCK_DGRAM);
  ASSERT_GE(server, 0);
  settime::SystemLog log = settime::SystemLog::Open(path.c_str());
  ::close(server);
  EXPECT_EQ(log.Send(LOG_NOTICE, "anything"), ECONNREFUSED);
}

}  // namespace
