// The NTP shared memory refclock from the daemon's side: a segment of the
// tests' own, attached and read back as ntpd or chronyd reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "feed/refclock_feed.h"
#include "shm_segment.h"

namespace {

using test::ShmSegment;
using test::ShmTime;

// The segment as the daemon sees it, attached for the object's life.
class DaemonView {
 public:
  explicit DaemonView(int id) : m_shm(static_cast<ShmTime*>(::shmat(id, nullptr, 0))) {}
  ~DaemonView() { ::shmdt(m_shm); }
  DaemonView(const DaemonView&) = delete;
  DaemonView& operator=(const DaemonView&) = delete;
  bool Attached() const { return m_shm != reinterpret_cast<ShmTime*>(-1); }
  ShmTime& operator*() const { return *m_shm; }
  ShmTime* operator->() const { return m_shm; }

 private:
  ShmTime* m_shm;
};

struct ShmCase {
  const char* label;
  feed::Sample sample;
  timespec clockTime;  // the reference's time: the system time moved by the offset
};

void PrintTo(const ShmCase& c, std::ostream* os) { *os << c.label; }

class ShmSinkWrites : public ::testing::TestWithParam<ShmCase> {};

// Two samples in a row, each taken by the reader (valid cleared) in between,
// as the daemon does at every poll.
TEST_P(ShmSinkWrites, EverySampleWithTheCountProtocolOfModeOne) {
  const ShmSegment segment(sizeof(ShmTime));
  const DaemonView shm(segment.Id());
  ASSERT_TRUE(shm.Attached());
  std::string error;
  const auto sink = feed::OpenSink(segment.Spec(), error);
  ASSERT_NE(sink, nullptr) << error;

  const ShmCase& c = GetParam();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("sample " + std::to_string(round));
    const int countBefore = shm->count;
    ASSERT_TRUE(sink->Send(c.sample, error)) << error;
    EXPECT_EQ(shm->mode, 1);
    EXPECT_EQ(shm->count, countBefore + 2);
    EXPECT_EQ(shm->count % 2, 0);
    EXPECT_EQ(shm->valid, 1);
    EXPECT_EQ(shm->clockTimeStampSec, c.clockTime.tv_sec);
    EXPECT_EQ(shm->clockTimeStampNSec, static_cast<unsigned>(c.clockTime.tv_nsec));
    EXPECT_EQ(shm->clockTimeStampUSec, c.clockTime.tv_nsec / 1000);
    EXPECT_EQ(shm->receiveTimeStampSec, c.sample.systemTime.tv_sec);
    EXPECT_EQ(shm->receiveTimeStampNSec, static_cast<unsigned>(c.sample.systemTime.tv_nsec));
    EXPECT_EQ(shm->receiveTimeStampUSec, c.sample.systemTime.tv_nsec / 1000);
    EXPECT_EQ(shm->leap, 0);
    EXPECT_EQ(shm->precision, -10);
    shm->valid = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShmSinkWrites,
    ::testing::Values(
        ShmCase{"ComputerBehind", {{1'700'000'000, 250'000'000}, 1.5}, {1'700'000'001, 750'000'000}},
        ShmCase{"ComputerAhead", {{1'700'000'000, 250'000'000}, -0.5}, {1'699'999'999, 750'000'000}},
        ShmCase{"AheadPastASecond", {{1'700'000'000, 100'000'000}, -1.25}, {1'699'999'998, 850'000'000}},
        ShmCase{"BehindIntoTheNextSecond", {{1'700'000'000, 999'999'999}, 0.000'000'002}, {1'700'000'001, 1}},
        ShmCase{"MillisecondsBehind", {{1'700'000'000, 987'654'321}, 0.123}, {1'700'000'001, 110'654'321}},
        ShmCase{"NoOffset", {{1'700'000'000, 5'000}, 0.0}, {1'700'000'000, 5'000}},
        ShmCase{"HoursAhead", {{1'700'000'000, 0}, -7200.0}, {1'699'992'800, 0}}),
    [](const ::testing::TestParamInfo<ShmCase>& c) { return std::string(c.param.label); });

TEST(ShmSink, SaysWhichUnitItFeeds) {
  const ShmSegment segment(sizeof(ShmTime));
  std::string error;
  const auto sink = feed::OpenSink(segment.Spec(), error);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_EQ(sink->Describe(), "shared memory segment " + std::to_string(segment.Unit()));
}

// With no daemon yet the feed makes the segment, for its own user only; the
// segment outlives the feed, for the daemon to find.
TEST(ShmSink, MakesAMissingSegmentOwnerOnlyAndLeavesItBehind) {
  int unit = test::kFirstTestUnit;
  while (unit <= test::kLastTestUnit && ::shmget(test::kShmKeyBase + unit, 0, 0) >= 0) {
    ++unit;
  }
  ASSERT_LE(unit, test::kLastTestUnit) << "no free unit";
  int id = -1;
  {
    std::string error;
    const auto sink = feed::OpenSink("shm:" + std::to_string(unit), error);
    ASSERT_NE(sink, nullptr) << error;
    id = ::shmget(test::kShmKeyBase + unit, 0, 0);
    ASSERT_GE(id, 0);
    shmid_ds status{};
    ASSERT_TRUE(test::ShmStatus(id, status));
    EXPECT_EQ(status.shm_cpid, ::getpid()) << "someone else made unit " << unit;
    EXPECT_EQ(status.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(status.shm_perm.uid, ::geteuid());
    EXPECT_EQ(status.shm_segsz, sizeof(ShmTime));
    EXPECT_EQ(status.shm_nattch, 1u);
  }
  shmid_ds status{};
  ASSERT_TRUE(test::ShmStatus(id, status)) << "the segment went with the feed";
  EXPECT_EQ(status.shm_nattch, 0u);
  EXPECT_EQ(status.shm_perm.mode & SHM_DEST, 0u);
  ::shmctl(id, IPC_RMID, nullptr);
}

// The key as the refusals name it, for ipcrm -M.
std::string KeyText(const ShmSegment& segment) {
  char key[16];
  std::snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(test::kShmKeyBase + segment.Unit()));
  return key;
}

std::string Remedy(const ShmSegment& segment) {
  return "; remove it (ipcrm -M " + KeyText(segment) +
         ") and start the feed before the daemon, so that the feed makes it";
}

// ---- the layout the daemon's segment implies ----

constexpr bool kThirtyTwoBitMachine = sizeof(long) == 4;

// The daemon made the segment with the size of its own struct: the feed
// writes that layout, or nothing. Something else's segment under the key
// (too small, too large, another machine's layout) is refused by name.
struct LayoutCase {
  const char* label;
  std::size_t size;
  int width;  // the seconds written: 64, 32, or 0 for a refusal
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class ShmSinkLayout : public ::testing::TestWithParam<LayoutCase> {};

template <typename Layout>
void ExpectSample(const ShmSegment& segment, feed::Sink& sink) {
  const auto* shm = static_cast<const Layout*>(::shmat(segment.Id(), nullptr, SHM_RDONLY));
  ASSERT_NE(shm, reinterpret_cast<const Layout*>(-1));
  std::string error;
  ASSERT_TRUE(sink.Send(feed::Sample{{1'700'000'000, 250'000'000}, 1.5}, error)) << error;
  EXPECT_EQ(shm->valid, 1);
  EXPECT_EQ(shm->count, 2);
  EXPECT_EQ(shm->clockTimeStampSec, 1'700'000'001);
  EXPECT_EQ(shm->clockTimeStampNSec, 750'000'000u);
  EXPECT_EQ(shm->receiveTimeStampSec, 1'700'000'000);
  EXPECT_EQ(shm->receiveTimeStampNSec, 250'000'000u);
  EXPECT_EQ(shm->receiveTimeStampUSec, 250'000);
  EXPECT_EQ(shm->precision, -10);
  ::shmdt(shm);
}

TEST_P(ShmSinkLayout, WritesTheLayoutTheSegmentsSizeImpliesOrRefusesIt) {
  const LayoutCase& c = GetParam();
  const ShmSegment segment(c.size);
  std::string error;
  const auto sink = feed::OpenSink(segment.Spec(), error);
  if (c.width == 0) {
    EXPECT_EQ(sink, nullptr);
    const std::string layouts = kThirtyTwoBitMachine ? std::to_string(sizeof(test::ShmTime64)) +
                                                           " bytes (64-bit seconds) or 80 bytes (32-bit seconds)"
                                                     : "96 bytes (64-bit seconds)";
    EXPECT_EQ(error, "shared memory segment " + std::to_string(segment.Unit()) + " (key " + KeyText(segment) +
                         ") has " + std::to_string(c.size) +
                         " bytes, the layout of no refclock segment a daemon on this machine reads (" + layouts +
                         "): nothing is written to it" + Remedy(segment));
    return;
  }
  ASSERT_NE(sink, nullptr) << error;
  if (c.width == 64) {
    ExpectSample<test::ShmTime64>(segment, *sink);
  } else {
    ExpectSample<test::ShmTime32>(segment, *sink);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ShmSinkLayout,
    ::testing::Values(LayoutCase{"SixtyFourBitSeconds", sizeof(test::ShmTime64), 64},
                      // A 32-bit daemon's on a 32-bit machine; on a 64-bit one no daemon's.
                      LayoutCase{"ThirtyTwoBitSeconds", 80, kThirtyTwoBitMachine ? 32 : 0},
                      LayoutCase{"TooSmall", 16, 0}, LayoutCase{"Between", 84, 0},
                      LayoutCase{"TooLarge", 4096, 0}),
    [](const ::testing::TestParamInfo<LayoutCase>& c) { return std::string(c.param.label); });

// 32-bit seconds end in 2038: a later time is refused, never wrapped to 1901.
TEST(ShmSinkLayout, ThirtyTwoBitSecondsRefuseATimePast2038) {
  if (!kThirtyTwoBitMachine) GTEST_SKIP() << "only a 32-bit machine's daemon reads 32-bit seconds";
  const ShmSegment segment(sizeof(test::ShmTime32));
  std::string error;
  const auto sink = feed::OpenSink(segment.Spec(), error);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_FALSE(sink->Send(feed::Sample{{2'147'483'647, 0}, 1.0}, error));
  EXPECT_EQ(error, "shared memory segment " + std::to_string(segment.Unit()) +
                       " holds 32-bit seconds, which cannot hold this sample's time");
}

// A daemon's owner-only segment and a feed running as another user. Root may
// read any segment, so the feed is tried from a child that is not root.
TEST(ShmSink, RefusesASegmentOfAnotherUserWithoutAccess) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make the segment as one user and open it as another";
  }
  const ShmSegment segment(sizeof(ShmTime));
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
          std::fputs("setuid failed\n", stderr);
          std::_Exit(2);
        }
        std::string error;
        const bool opened = feed::OpenSink(segment.Spec(), error) != nullptr;
        std::fprintf(stderr, "%s\n", error.c_str());
        std::_Exit(opened ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      // The whole line, remedy and all; a matcher, as a regular expression
      // would read the remedy's brackets.
      ::testing::HasSubstr("shmget shared memory segment " + std::to_string(segment.Unit()) + " (key " +
                           KeyText(segment) +
                           "): Permission denied (it belongs to another user who has not given this one read "
                           "and write access)" +
                           Remedy(segment) + "\n"));
}

// Anyone who may write the segment can set the daemon's time; reading it
// takes nothing from anyone.
struct ModeCase {
  int mode;
  bool fed;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << std::oct << c.mode; }

class ShmSinkMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ShmSinkMode, FeedsItsOwnSegmentOnlyWhenNoOneElseMayWriteIt) {
  const ModeCase& c = GetParam();
  const ShmSegment segment = ShmSegment::MadeBy(::geteuid(), sizeof(ShmTime), c.mode);
  const DaemonView shm(segment.Id());
  ASSERT_TRUE(shm.Attached());
  std::string error;
  const auto sink = feed::OpenSink(segment.Spec(), error);
  if (c.fed) {
    ASSERT_NE(sink, nullptr) << error;
    EXPECT_TRUE(sink->Send(feed::Sample{{1'700'000'000, 0}, 0.5}, error)) << error;
    EXPECT_EQ(shm->valid, 1);
  } else {
    EXPECT_EQ(sink, nullptr);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(error, "shared memory segment " + std::to_string(segment.Unit()) + " (key " + KeyText(segment) +
                         ") may be written by other users (mode " + mode + ")" + Remedy(segment));
    EXPECT_EQ(shm->valid, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ShmSinkMode,
                         ::testing::Values(ModeCase{0600, true}, ModeCase{0640, true}, ModeCase{0644, true},
                                           ModeCase{0400, true}, ModeCase{0620, false}, ModeCase{0602, false},
                                           ModeCase{0660, false}, ModeCase{0666, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& c) {
                           char name[24];
                           std::snprintf(name, sizeof name, "Mode%04o", static_cast<unsigned>(c.param.mode));
                           return std::string(name);
                         });

// A segment that another user made, owns, or could take back. The feed runs
// as root here, which may attach to any segment: only the check keeps it out.
struct OwnerCase {
  const char* label;
  uid_t maker;
  uid_t owner;  // handed over after it was made
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.label; }

class ShmSinkOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(ShmSinkOwner, RefusesASegmentThatIsNotWhollyItsOwn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make segments as other users";
  }
  const OwnerCase& c = GetParam();
  const ShmSegment segment = ShmSegment::MadeBy(c.maker, sizeof(ShmTime), 0600);
  if (c.owner != c.maker) {
    ASSERT_TRUE(segment.GiveTo(c.owner));
  }
  const DaemonView shm(segment.Id());
  ASSERT_TRUE(shm.Attached());
  std::string error;
  EXPECT_EQ(feed::OpenSink(segment.Spec(), error), nullptr);
  EXPECT_EQ(error, "shared memory segment " + std::to_string(segment.Unit()) + " (key " + KeyText(segment) +
                       ") is not this user's (owner " + std::to_string(c.owner) + ", made by " +
                       std::to_string(c.maker) + ", this user 0)" + Remedy(segment));
  EXPECT_EQ(shm->count, 0);
  EXPECT_EQ(shm->valid, 0);
}

INSTANTIATE_TEST_SUITE_P(Users, ShmSinkOwner,
                         ::testing::Values(OwnerCase{"AnotherUsers", 65534, 65534},
                                           OwnerCase{"GivenByAnotherUser", 65534, 0},
                                           OwnerCase{"GivenAway", 0, 65534}),
                         [](const ::testing::TestParamInfo<OwnerCase>& c) { return std::string(c.param.label); });

// Nothing changes for a sample that no daemon could use.
TEST(ShmSink, LeavesTheSegmentAloneForAnUnusableSample) {
  const ShmSegment segment(sizeof(ShmTime));
  const DaemonView shm(segment.Id());
  ASSERT_TRUE(shm.Attached());
  std::string error;
  const auto sink = feed::OpenSink(segment.Spec(), error);
  ASSERT_NE(sink, nullptr) << error;

  for (const feed::Sample& sample : {feed::Sample{{1'700'000'000, 1'000'000'000}, 0.0},
                                     feed::Sample{{1'700'000'000, 0}, std::numeric_limits<double>::quiet_NaN()},
                                     feed::Sample{{1'700'000'000, 0}, 2e9}}) {
    EXPECT_FALSE(sink->Send(sample, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(shm->count, 0);
    EXPECT_EQ(shm->valid, 0);
    EXPECT_EQ(shm->mode, 0);
  }
}

}  // namespace
