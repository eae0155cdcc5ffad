// The NTP shared memory refclock: one segment per unit, key 0x4e545030 + unit
// ("NTP0", "NTP1", ...), holding the latest sample. ntpd and chronyd poll it.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "feed/sinks.h"

namespace feed {

namespace {

// The segment's layout as ntpd documents it, in native sizes. Its seconds
// are the daemons' time_t, which is long wherever they are built without
// 64-bit time (32-bit Debian up to 12, Raspberry Pi OS), while this program is
// built with it everywhere: time_t here is no guide to their width.
using DaemonSeconds = long;
struct ShmTime {
  int mode;  // 1: the reader checks that count did not change while it read
  int count;
  DaemonSeconds clockTimeStampSec;  // the reference's time
  int clockTimeStampUSec;
  DaemonSeconds receiveTimeStampSec;  // the system time it was read at
  int receiveTimeStampUSec;
  int leap;
  int precision;  // log2 seconds
  int nsamples;
  int valid;
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  int dummy[8];
};

constexpr key_t kShmKeyBase = 0x4e545030;
constexpr int kLeapNoWarning = 0;
// A reading is taken to the millisecond: 2^-10 s is about 0.98 ms.
constexpr int kPrecision = -10;

std::string Name(int unit, key_t key) {
  char text[64];
  std::snprintf(text, sizeof text, "shared memory segment %d (key 0x%08x)", unit, static_cast<unsigned>(key));
  return text;
}

// What to do about a segment that someone else made: the daemon, usually,
// when it started before the feed.
std::string Remedy(key_t key) {
  char keyText[16];
  std::snprintf(keyText, sizeof keyText, "0x%08x", static_cast<unsigned>(key));
  return std::string("; remove it (ipcrm -M ") + keyText +
         ") and start the feed before the daemon, so that the feed makes it";
}

// Why shmget refused an existing segment, in one line.
std::string RefusalReason(int unit, key_t key, int err) {
  std::string reason = "shmget " + Name(unit, key) + ": " + std::generic_category().message(err);
  if (err == EACCES) {
    reason += " (it belongs to another user who has not given this one read and write access)" + Remedy(key);
  } else if (err == EINVAL) {
    shmid_ds status{};
    const int id = ::shmget(key, 0, 0);
    if (id >= 0 && ::shmctl(id, IPC_STAT, &status) == 0) {
      reason += " (it exists with " + std::to_string(status.shm_segsz) + " bytes, fewer than the " +
                std::to_string(sizeof(ShmTime)) + " of a refclock segment)";
    } else {
      reason += " (it exists but is too small for a refclock segment)";
    }
  }
  return reason;
}

// Whoever owns or made the segment, or may write it, can set the daemon's
// time: only a segment of this user's, that no one else may write, is fed.
// The daemon only reads it, and root reads any segment.
bool CheckOwnership(int unit, key_t key, int id, std::string& error) {
  shmid_ds status{};
  if (::shmctl(id, IPC_STAT, &status) != 0) {
    error = "shmctl " + Name(unit, key) + ": " + std::generic_category().message(errno);
    return false;
  }
  const uid_t me = ::geteuid();
  const std::string remedy = Remedy(key);
  if (status.shm_perm.uid != me || status.shm_perm.cuid != me) {
    error = Name(unit, key) + " is not this user's (owner " + std::to_string(status.shm_perm.uid) +
            ", made by " + std::to_string(status.shm_perm.cuid) + ", this user " + std::to_string(me) + ")" +
            remedy;
    return false;
  }
  if ((status.shm_perm.mode & 0022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.shm_perm.mode & 0777));
    error = Name(unit, key) + " may be written by other users (mode " + mode + ")" + remedy;
    return false;
  }
  return true;
}

class ShmSink final : public Sink {
 public:
  ShmSink(int unit, ShmTime* shm) : m_unit(unit), m_shm(shm) {}
  ~ShmSink() override { ::shmdt(m_shm); }
  ShmSink(const ShmSink&) = delete;
  ShmSink& operator=(const ShmSink&) = delete;

  bool Send(const Sample& sample, std::string& error) override {
    if (!CheckSample(sample, error)) {
      return false;
    }
    // The reference's time: the system time moved by the offset, in whole
    // nanoseconds (CheckSample bounds the offset so this cannot overflow).
    const long long kNs = 1'000'000'000;
    const long long offsetNs = std::llround(sample.offsetSeconds * 1e9);
    long long clockNs = sample.systemTime.tv_nsec + offsetNs % kNs;
    long long clockSec = sample.systemTime.tv_sec + offsetNs / kNs;
    if (clockNs < 0) {
      clockNs += kNs;
      --clockSec;
    } else if (clockNs >= kNs) {
      clockNs -= kNs;
      ++clockSec;
    }

    // Mode 1: count is odd while the fields change, and a reader that sees it
    // change under it drops what it read. valid goes up last.
    std::atomic_ref<int> count(m_shm->count);
    std::atomic_ref<int> valid(m_shm->valid);
    valid.store(0);
    m_shm->mode = 1;
    count.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_shm->clockTimeStampSec = static_cast<DaemonSeconds>(clockSec);
    m_shm->clockTimeStampUSec = static_cast<int>(clockNs / 1000);
    m_shm->clockTimeStampNSec = static_cast<unsigned>(clockNs);
    m_shm->receiveTimeStampSec = static_cast<DaemonSeconds>(sample.systemTime.tv_sec);
    m_shm->receiveTimeStampUSec = static_cast<int>(sample.systemTime.tv_nsec / 1000);
    m_shm->receiveTimeStampNSec = static_cast<unsigned>(sample.systemTime.tv_nsec);
    m_shm->leap = kLeapNoWarning;
    m_shm->precision = kPrecision;
    m_shm->nsamples = 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    count.fetch_add(1);
    valid.store(1);
    return true;
  }

  std::string Describe() const override { return "shared memory segment " + std::to_string(m_unit); }

 private:
  int m_unit;
  ShmTime* m_shm;
};

}  // namespace

std::unique_ptr<Sink> OpenShmSink(int unit, std::string& error) {
  const key_t key = kShmKeyBase + unit;
  // Owner only when made here: anyone who can write the segment can set the
  // daemon's time.
  const int id = ::shmget(key, sizeof(ShmTime), IPC_CREAT | 0600);
  if (id < 0) {
    error = RefusalReason(unit, key, errno);
    return nullptr;
  }
  if (!CheckOwnership(unit, key, id, error)) {
    return nullptr;
  }
  void* address = ::shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    error = "shmat " + Name(unit, key) + ": " + std::generic_category().message(errno);
    return nullptr;
  }
  return std::make_unique<ShmSink>(unit, static_cast<ShmTime*>(address));
}

}  // namespace feed
