// chronyd's SOCK refclock from the receiving side: a datagram socket bound
// where chronyd would bind its own, read back field by field.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "case_names.h"
#include "feed/refclock_feed.h"
#include "feed/sock_record.h"
#include "temp_dir.h"

namespace {


// What chronyd does: a datagram socket bound at a path. Closing it leaves the
// file behind, as a chronyd that was killed does.
class Receiver {
 public:
  explicit Receiver(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
  }
  ~Receiver() { ::close(m_fd); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The next datagram that is already there, or -1 when there is none.
  ssize_t Take(void* buffer, std::size_t size) { return ::recv(m_fd, buffer, size, MSG_DONTWAIT); }

 private:
  int m_fd;
};

struct SockCase {
  const char* label;
  feed::Sample sample;
  long expectedMicroseconds;
};

void PrintTo(const SockCase& c, std::ostream* os) { *os << c.label; }

class SockSinkSends : public ::testing::TestWithParam<SockCase> {};

TEST_P(SockSinkSends, OneRecordPerSampleWithEveryField) {
  const TempDir dir;
  const std::string path = dir.File("feed.sock");
  Receiver receiver(path);
  std::string error;
  const auto sink = feed::OpenSink("sock:" + path, error);
  ASSERT_NE(sink, nullptr) << error;

  const feed::Sample& sample = GetParam().sample;
  ASSERT_TRUE(sink->Send(sample, error)) << error;

  // A datagram to a Unix socket is queued by the time sendto returns.
  unsigned char buffer[128];
  const ssize_t size = receiver.Take(buffer, sizeof buffer);
  ASSERT_EQ(size, static_cast<ssize_t>(sizeof(SockRecord))) << std::strerror(errno);
  SockRecord record;
  std::memcpy(&record, buffer, sizeof record);
  EXPECT_EQ(record.magic, 0x534f434b);
  EXPECT_EQ(record.tv.tv_sec, sample.systemTime.tv_sec);
  EXPECT_EQ(record.tv.tv_usec, GetParam().expectedMicroseconds);
  EXPECT_EQ(record.offset, sample.offsetSeconds);
  EXPECT_EQ(record.pulse, 0);
  EXPECT_EQ(record.leap, 0);
  EXPECT_EQ(record.pad, 0);
  EXPECT_EQ(receiver.Take(buffer, sizeof buffer), -1) << "one sample, one datagram";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SockSinkSends,
    ::testing::Values(SockCase{"ComputerBehind", {{1'700'000'000, 123'456'789}, 1.5}, 123'456},
                      SockCase{"ComputerAhead", {{1'700'000'000, 999'999'999}, -0.25}, 999'999},
                      SockCase{"NoOffset", {{0, 0}, 0.0}, 0},
                      SockCase{"HoursOff", {{1'800'000'000, 1'000}, -7200.125}, 1}),
    [](const ::testing::TestParamInfo<SockCase>& c) { return std::string(c.param.label); });

TEST(SockSink, SaysWhichSocketItFeeds) {
  std::string error;
  const auto sink = feed::OpenSink("sock:/run/chrony.horalink.sock", error);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_EQ(sink->Describe(), "chrony socket /run/chrony.horalink.sock");
}

// chronyd not started yet, killed (its socket file left behind), and started
// again: each send while it is away fails with the reason, and the first one
// after it is back goes out.
TEST(SockSink, FailsWhileNobodyListensAndRecoversWhenChronydIsBack) {
  const TempDir dir;
  const std::string path = dir.File("feed.sock");
  std::string error;
  const auto sink = feed::OpenSink("sock:" + path, error);
  ASSERT_NE(sink, nullptr) << error;
  const feed::Sample sample{{1'700'000'000, 0}, 0.5};
  unsigned char buffer[128];

  EXPECT_FALSE(sink->Send(sample, error));
  EXPECT_EQ(error, "sendto " + path + ": No such file or directory");

  {
    Receiver first(path);
    error.clear();
    ASSERT_TRUE(sink->Send(sample, error)) << error;
    EXPECT_EQ(first.Take(buffer, sizeof buffer), static_cast<ssize_t>(sizeof(SockRecord)));
  }

  EXPECT_FALSE(sink->Send(sample, error));
  EXPECT_EQ(error, "sendto " + path + ": Connection refused");

  ASSERT_EQ(::unlink(path.c_str()), 0);
  Receiver second(path);
  error.clear();
  ASSERT_TRUE(sink->Send(sample, error)) << error;
  EXPECT_EQ(second.Take(buffer, sizeof buffer), static_cast<ssize_t>(sizeof(SockRecord)));
}

// A chronyd that has stopped reading: the queue fills and Send says so
// instead of waiting.
TEST(SockSink, NeverWaitsForAFullQueue) {
  const TempDir dir;
  const std::string path = dir.File("feed.sock");
  Receiver receiver(path);
  std::string error;
  const auto sink = feed::OpenSink("sock:" + path, error);
  ASSERT_NE(sink, nullptr) << error;

  const feed::Sample sample{{1'700'000'000, 0}, 0.5};
  int sent = 0;
  while (sent < 100'000 && sink->Send(sample, error)) {
    ++sent;
  }
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 100'000) << "the queue never filled";
  EXPECT_EQ(error, "sendto " + path + ": Resource temporarily unavailable");
}

struct BadSample {
  const char* label;
  feed::Sample sample;
  const char* reason;
};

void PrintTo(const BadSample& c, std::ostream* os) { *os << c.label; }

class SinkRefusesSample : public ::testing::TestWithParam<BadSample> {};

// Nothing goes out for a sample that no daemon could use.
TEST_P(SinkRefusesSample, AndSendsNothing) {
  const TempDir dir;
  const std::string path = dir.File("feed.sock");
  Receiver receiver(path);
  std::string error;
  const auto sink = feed::OpenSink("sock:" + path, error);
  ASSERT_NE(sink, nullptr) << error;

  EXPECT_FALSE(sink->Send(GetParam().sample, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  unsigned char buffer[128];
  EXPECT_EQ(receiver.Take(buffer, sizeof buffer), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SinkRefusesSample,
    ::testing::Values(BadSample{"NegativeNanoseconds", {{1'700'000'000, -1}, 0.0}, "-1 nanoseconds"},
                      BadSample{"WholeSecondOfNanoseconds", {{1'700'000'000, 1'000'000'000}, 0.0}, "nanoseconds"},
                      BadSample{"NotANumber", {{1'700'000'000, 0}, std::numeric_limits<double>::quiet_NaN()}, "out of range"},
                      BadSample{"Infinite", {{1'700'000'000, 0}, -std::numeric_limits<double>::infinity()}, "out of range"},
                      BadSample{"Centuries", {{1'700'000'000, 0}, 4e9}, "out of range"}),
    [](const ::testing::TestParamInfo<BadSample>& c) { return std::string(c.param.label); });

}  // namespace
