// Shared memory segments for the tests, and the refclock segment's layout as
// ntpd documents it, written out here on its own so that a mistake in the
// sink's copy shows.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>

namespace test {

// The two layouts a daemon on a 32-bit machine may read, by its time_t's
// width; a 64-bit machine's daemons read only the second.
template <typename Seconds>
struct ShmTimeOf {
  int mode;
  int count;
  Seconds clockTimeStampSec;
  int clockTimeStampUSec;
  Seconds receiveTimeStampSec;
  int receiveTimeStampUSec;
  int leap;
  int precision;
  int nsamples;
  int valid;
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  int dummy[8];
};
// The seconds are the daemons' time_t: long, as they are built on every Linux
// machine without 64-bit time (32-bit ones included), whatever width this
// build gives time_t.
using ShmTime = ShmTimeOf<long>;
#if defined(__x86_64__)
static_assert(sizeof(ShmTime) == 96 && offsetof(ShmTime, clockTimeStampSec) == 8 &&
                  offsetof(ShmTime, receiveTimeStampSec) == 24 && offsetof(ShmTime, valid) == 48 &&
                  offsetof(ShmTime, receiveTimeStampNSec) == 56,
              "the x86-64 layout of ntpd's struct shmTime");
#elif defined(__i386__)
static_assert(sizeof(ShmTime) == 80 && offsetof(ShmTime, clockTimeStampSec) == 8 &&
                  offsetof(ShmTime, receiveTimeStampSec) == 16 && offsetof(ShmTime, valid) == 36 &&
                  offsetof(ShmTime, receiveTimeStampNSec) == 44,
              "the i386 layout of ntpd's struct shmTime");
#endif

using ShmTime32 = ShmTimeOf<std::int32_t>;
using ShmTime64 = ShmTimeOf<std::int64_t>;
static_assert(sizeof(ShmTime32) == 80 && offsetof(ShmTime32, receiveTimeStampSec) == 16 &&
                  offsetof(ShmTime32, valid) == 36 && offsetof(ShmTime32, receiveTimeStampNSec) == 44,
              "32-bit seconds");
#if defined(__x86_64__) || defined(__aarch64__) || defined(__arm__)
static_assert(sizeof(ShmTime64) == 96 && offsetof(ShmTime64, clockTimeStampSec) == 8 &&
                  offsetof(ShmTime64, receiveTimeStampSec) == 24 && offsetof(ShmTime64, valid) == 48 &&
                  offsetof(ShmTime64, receiveTimeStampNSec) == 56,
              "64-bit seconds, aligned to 8 (64-bit machines, and armhf with 64-bit time)");
#elif defined(__i386__)
static_assert(sizeof(ShmTime64) == 88 && offsetof(ShmTime64, receiveTimeStampSec) == 20 &&
                  offsetof(ShmTime64, valid) == 44 && offsetof(ShmTime64, receiveTimeStampNSec) == 52,
              "64-bit seconds, aligned to 4 (i386 with 64-bit time)");
#endif

constexpr key_t kShmKeyBase = 0x4e545030;

// The units these unit tests take. The chronyd tests take theirs from another
// range (tests/feed/chrony_session.sh), and real feeds (gpsd) use the first few.
constexpr int kFirstTestUnit = 128;
constexpr int kLastTestUnit = 191;

// A segment made here for one test: the first free unit from `first` to
// `last`, taken with IPC_EXCL so that nothing else shares it, removed at the
// end with whatever is attached.
class ShmSegment {
 public:
  explicit ShmSegment(std::size_t size, int first = kFirstTestUnit, int last = kLastTestUnit)
      : ShmSegment(FreeUnit(size, 0600, first, last)) {}

  // A segment made with `mode` by user `maker`; another user's (root only)
  // is made in a child that has become that user, as that user's program would.
  static ShmSegment MadeBy(uid_t maker, std::size_t size, int mode) {
    if (maker == ::geteuid()) return ShmSegment(FreeUnit(size, mode, kFirstTestUnit, kLastTestUnit));
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      int unit = -1;
      if (::setgid(maker) == 0 && ::setuid(maker) == 0) {
        try {
          unit = FreeUnit(size, mode, kFirstTestUnit, kLastTestUnit).first;
        } catch (const std::runtime_error&) {
        }
      }
      const bool written = ::write(channel[1], &unit, sizeof unit) == static_cast<ssize_t>(sizeof unit);
      ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    int unit = -1;
    const bool read = child > 0 && ::read(channel[0], &unit, sizeof unit) == static_cast<ssize_t>(sizeof unit);
    ::close(channel[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    const int id = unit >= 0 ? ::shmget(kShmKeyBase + unit, 0, 0) : -1;
    if (!read || id < 0) throw std::runtime_error("user " + std::to_string(maker) + " made no segment");
    return ShmSegment(std::make_pair(unit, id));
  }
  ~ShmSegment() { ::shmctl(m_id, IPC_RMID, nullptr); }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  int Unit() const { return m_unit; }
  int Id() const { return m_id; }
  std::string Spec() const { return "shm:" + std::to_string(m_unit); }

  // Hands the segment to `owner`, as its owner or root may; the maker stays.
  bool GiveTo(uid_t owner) const {
    shmid_ds status{};
    if (::shmctl(m_id, IPC_STAT, &status) != 0) return false;
    status.shm_perm.uid = owner;
    return ::shmctl(m_id, IPC_SET, &status) == 0;
  }

 private:
  explicit ShmSegment(std::pair<int, int> unitAndId) : m_unit(unitAndId.first), m_id(unitAndId.second) {}

  // The first free unit from `first` to `last`, taken with IPC_EXCL: (unit, id).
  static std::pair<int, int> FreeUnit(std::size_t size, int mode, int first, int last) {
    for (int unit = first; unit <= last; ++unit) {
      const int id = ::shmget(kShmKeyBase + unit, size, IPC_CREAT | IPC_EXCL | mode);
      if (id >= 0) return {unit, id};
    }
    throw std::runtime_error("no free shared memory unit from " + std::to_string(first) + " to " +
                             std::to_string(last));
  }

  int m_unit = -1;
  int m_id = -1;
};

// A segment's status; false when there is no such segment any more.
inline bool ShmStatus(int id, shmid_ds& status) { return ::shmctl(id, IPC_STAT, &status) == 0; }

}  // namespace test
