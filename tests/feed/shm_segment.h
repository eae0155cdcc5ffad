// Shared memory segments for the tests, and the refclock segment's layout as
// ntpd documents it, written out here on its own so that a mistake in the
// sink's copy shows.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <stdexcept>
#include <string>

namespace test {

struct ShmTime {
  int mode;
  int count;
  time_t clockTimeStampSec;
  int clockTimeStampUSec;
  time_t receiveTimeStampSec;
  int receiveTimeStampUSec;
  int leap;
  int precision;
  int nsamples;
  int valid;
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  int dummy[8];
};
static_assert(sizeof(ShmTime) == 96 && offsetof(ShmTime, clockTimeStampSec) == 8 &&
                  offsetof(ShmTime, receiveTimeStampSec) == 24 && offsetof(ShmTime, valid) == 48 &&
                  offsetof(ShmTime, receiveTimeStampNSec) == 56,
              "the x86-64 layout of ntpd's struct shmTime");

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
  explicit ShmSegment(std::size_t size, int first = kFirstTestUnit, int last = kLastTestUnit) {
    for (int unit = first; unit <= last; ++unit) {
      const int id = ::shmget(kShmKeyBase + unit, size, IPC_CREAT | IPC_EXCL | 0600);
      if (id >= 0) {
        m_unit = unit;
        m_id = id;
        return;
      }
    }
    throw std::runtime_error("no free shared memory unit from " + std::to_string(first) + " to " +
                             std::to_string(last));
  }
  ~ShmSegment() { ::shmctl(m_id, IPC_RMID, nullptr); }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  int Unit() const { return m_unit; }
  int Id() const { return m_id; }
  std::string Spec() const { return "shm:" + std::to_string(m_unit); }

 private:
  int m_unit = -1;
  int m_id = -1;
};

// A segment's status; false when there is no such segment any more.
inline bool ShmStatus(int id, shmid_ds& status) { return ::shmctl(id, IPC_STAT, &status) == 0; }

}  // namespace test
