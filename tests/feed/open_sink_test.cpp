// What --feed takes: sock:PATH and shm:N, and a one-line reason for the rest.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "case_names.h"
#include "feed/refclock_feed.h"
#include "shm_segment.h"

namespace {

struct BadSpec {
  std::string spec;
  const char* reason;  // a part of the error text
};

void PrintTo(const BadSpec& c, std::ostream* os) { *os << ::testing::PrintToString(c.spec); }

class OpenSinkRefuses : public ::testing::TestWithParam<BadSpec> {};

TEST_P(OpenSinkRefuses, WithAOneLineReason) {
  std::string error;
  EXPECT_EQ(feed::OpenSink(GetParam().spec, error), nullptr);
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

const std::string kLongestPath = "/" + std::string(106, 'p');  // sun_path holds 107 and a NUL

INSTANTIATE_TEST_SUITE_P(
    Table, OpenSinkRefuses,
    ::testing::Values(BadSpec{"", "unknown feed \"\""}, BadSpec{"tcp:x", "unknown feed \"tcp:x\""},
                      BadSpec{"sock", "unknown feed"}, BadSpec{"shm", "unknown feed"},
                      BadSpec{"SOCK:/run/x.sock", "unknown feed"}, BadSpec{" shm:1", "unknown feed"},
                      BadSpec{"sock:", "needs the path"},
                      BadSpec{"sock:" + kLongestPath + "q", "108 characters long"},
                      BadSpec{std::string("sock:/run/a\0b", 13), "NUL"},
                      BadSpec{"shm:", "not \"\""}, BadSpec{"shm:-1", "not \"-1\""},
                      BadSpec{"shm:+1", "not \"+1\""}, BadSpec{"shm:abc", "from 0 to 255"},
                      BadSpec{"shm:1x", "not \"1x\""}, BadSpec{"shm: 1", "not \" 1\""},
                      BadSpec{"shm:1 ", "not \"1 \""}, BadSpec{"shm:0x10", "not \"0x10\""},
                      BadSpec{"shm:256", "not \"256\""}, BadSpec{"shm:99999999999", "not \"99999999999\""}),
    [](const ::testing::TestParamInfo<BadSpec>& c) {
      return std::to_string(c.index) + "_" + case_names::FromText(c.param.spec.substr(0, 24));
    });

// Sockets need nothing to exist yet: chronyd may start after the feed.
struct GoodSock {
  std::string path;
};

class OpenSinkTakesSock : public ::testing::TestWithParam<GoodSock> {};

TEST_P(OpenSinkTakesSock, AndSaysWhere) {
  std::string error;
  const auto sink = feed::OpenSink("sock:" + GetParam().path, error);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_EQ(sink->Describe(), "chrony socket " + GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenSinkTakesSock,
                         ::testing::Values(GoodSock{"/run/chrony.ttyS0.sock"}, GoodSock{"feed.sock"},
                                           GoodSock{"/no/such/folder/yet.sock"}, GoodSock{kLongestPath}),
                         [](const ::testing::TestParamInfo<GoodSock>& c) {
                           return std::to_string(c.index) + "_" + case_names::FromText(c.param.path.substr(0, 24));
                         });

// A unit is a plain decimal number, leading zeros and all; each case attaches
// a segment of its own.
TEST(OpenSinkTakesShm, DecimalUnitsInAnySpelling) {
  const test::ShmSegment segment(sizeof(test::ShmTime));
  const std::string unit = std::to_string(segment.Unit());
  for (const std::string& spec : {"shm:" + unit, "shm:0" + unit, "shm:000" + unit}) {
    std::string error;
    const auto sink = feed::OpenSink(spec, error);
    ASSERT_NE(sink, nullptr) << spec << ": " << error;
    EXPECT_EQ(sink->Describe(), "shared memory segment " + unit) << spec;
  }
}

// The top of the range, tried only when it is free to take here: it may be
// someone's real feed.
TEST(OpenSinkTakesShm, TheLastUnit) {
  std::optional<test::ShmSegment> segment;
  try {
    segment.emplace(sizeof(test::ShmTime), feed::kMaxShmUnit, feed::kMaxShmUnit);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "shared memory unit " << feed::kMaxShmUnit << " is in use on this machine";
  }
  std::string error;
  const auto sink = feed::OpenSink("shm:" + std::to_string(feed::kMaxShmUnit), error);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_EQ(sink->Describe(), "shared memory segment 255");
}

}  // namespace
