// The NTP shared memory refclock: one segment per unit, key 0x4e545030 + unit
// ("NTP0", "NTP1", ...), holding the latest sample. ntpd and chronyd poll it.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

#include "feed/sinks.h"

namespace feed {

namespace {

// The segment's layout as ntpd and chronyd define it, with their time_t for
// the seconds. Which width that is depends on how the daemon was built, not
// on this program (built with 64-bit time everywhere): 32-bit machines had a
// 32-bit time_t up to Debian 12 (and i386 keeps it), while armhf moved to a
// 64-bit one in Debian 13. The daemon makes the segment with the size of its
// own struct, and the two sizes differ, so the size says which it reads.
template <typename Seconds>
struct ShmTime {
  int mode;  // 1: the reader checks that count did not change while it read
  int count;
  Seconds clockTimeStampSec;  // the reference's time
  int clockTimeStampUSec;
  Seconds receiveTimeStampSec;  // the system time it was read at
  int receiveTimeStampUSec;
  int leap;
  int precision;  // log2 seconds
  int nsamples;
  int valid;
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  int dummy[8];
};
using ShmTime32 = ShmTime<std::int32_t>;
using ShmTime64 = ShmTime<std::int64_t>;
static_assert(sizeof(ShmTime32) == 80, "the layout of a 32-bit time_t");

// Every daemon on a 64-bit machine has a 64-bit time_t; only a 32-bit one may
// read either.
constexpr bool kThirtyTwoBitMachine = sizeof(long) == 4;
// What the feed makes when no daemon has made the segment yet: the layout
// every daemon of this machine's kind read before 64-bit time came, which a
// daemon with a 64-bit time_t is refused by the kernel (its segment is larger),
// so that it never reads a sample laid out for the other.
constexpr std::size_t kMadeSize = kThirtyTwoBitMachine ? sizeof(ShmTime32) : sizeof(ShmTime64);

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
  }
  return reason;
}

// The seconds' width that a segment of `size` bytes holds: 64 or 32, or 0
// when it fits no daemon's layout on this machine.
int SecondsWidth(std::size_t size) {
  if (size == sizeof(ShmTime64)) return 64;
  if (kThirtyTwoBitMachine && size == sizeof(ShmTime32)) return 32;
  return 0;
}

std::string Layouts() {
  std::string text = std::to_string(sizeof(ShmTime64)) + " bytes (64-bit seconds)";
  if (kThirtyTwoBitMachine) text += " or " + std::to_string(sizeof(ShmTime32)) + " bytes (32-bit seconds)";
  return text;
}

// Whoever owns or made the segment, or may write it, can set the daemon's
// time: only a segment of this user's, that no one else may write, is fed.
// The daemon only reads it, and root reads any segment.
bool CheckOwnership(int unit, key_t key, const shmid_ds& status, std::string& error) {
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

template <typename Seconds>
void Write(ShmTime<Seconds>* shm, long long clockSec, long long clockNs, const timespec& systemTime) {
  // Mode 1: count is odd while the fields change, and a reader that sees it
  // change under it drops what it read. valid goes up last.
  std::atomic_ref<int> count(shm->count);
  std::atomic_ref<int> valid(shm->valid);
  valid.store(0);
  shm->mode = 1;
  count.fetch_add(1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  shm->clockTimeStampSec = static_cast<Seconds>(clockSec);
  shm->clockTimeStampUSec = static_cast<int>(clockNs / 1000);
  shm->clockTimeStampNSec = static_cast<unsigned>(clockNs);
  shm->receiveTimeStampSec = static_cast<Seconds>(systemTime.tv_sec);
  shm->receiveTimeStampUSec = static_cast<int>(systemTime.tv_nsec / 1000);
  shm->receiveTimeStampNSec = static_cast<unsigned>(systemTime.tv_nsec);
  shm->leap = kLeapNoWarning;
  shm->precision = kPrecision;
  shm->nsamples = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  count.fetch_add(1);
  valid.store(1);
}

class ShmSink final : public Sink {
 public:
  ShmSink(int unit, void* shm, int secondsWidth) : m_unit(unit), m_shm(shm), m_secondsWidth(secondsWidth) {}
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
    if (m_secondsWidth == 32) {
      // A daemon with 32-bit seconds cannot be told a time past 2038: refused,
      // never wrapped into 1901.
      constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
      constexpr long long kMin = std::numeric_limits<std::int32_t>::min();
      if (clockSec > kMax || clockSec < kMin || sample.systemTime.tv_sec > kMax || sample.systemTime.tv_sec < kMin) {
        error = Describe() + " holds 32-bit seconds, which cannot hold this sample's time";
        return false;
      }
      Write(static_cast<ShmTime32*>(m_shm), clockSec, clockNs, sample.systemTime);
    } else {
      Write(static_cast<ShmTime64*>(m_shm), clockSec, clockNs, sample.systemTime);
    }
    return true;
  }

  std::string Describe() const override { return "shared memory segment " + std::to_string(m_unit); }

 private:
  int m_unit;
  void* m_shm;
  int m_secondsWidth;
};

}  // namespace

std::unique_ptr<Sink> OpenShmSink(int unit, std::string& error) {
  const key_t key = kShmKeyBase + unit;
  // The daemon's segment when it made one (its size says its layout); else
  // one made here, owner only: anyone who can write the segment can set the
  // daemon's time.
  // (0600 asks the kernel whether this user may read and write it.)
  int id = ::shmget(key, 0, 0600);
  if (id < 0 && errno == ENOENT) {
    id = ::shmget(key, kMadeSize, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST) id = ::shmget(key, 0, 0600);  // made by the daemon meanwhile
  }
  if (id < 0) {
    error = RefusalReason(unit, key, errno);
    return nullptr;
  }
  shmid_ds status{};
  if (::shmctl(id, IPC_STAT, &status) != 0) {
    error = "shmctl " + Name(unit, key) + ": " + std::generic_category().message(errno);
    return nullptr;
  }
  if (!CheckOwnership(unit, key, status, error)) {
    return nullptr;
  }
  const int width = SecondsWidth(status.shm_segsz);
  if (width == 0) {
    error = Name(unit, key) + " has " + std::to_string(status.shm_segsz) +
            " bytes, the layout of no refclock segment a daemon on this machine reads (" + Layouts() +
            "): nothing is written to it" + Remedy(key);
    return nullptr;
  }
  void* address = ::shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    error = "shmat " + Name(unit, key) + ": " + std::generic_category().message(errno);
    return nullptr;
  }
  return std::make_unique<ShmSink>(unit, address, width);
}

}  // namespace feed
