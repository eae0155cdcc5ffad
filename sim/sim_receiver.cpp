/*
 * A thread plans one burst of NMEA text at a time and writes it to the master end of a
 * pseudo-terminal as its bytes fall due. Run repeats three steps: Plan fixes the text, start time
 * and pace of a burst from a copy of the config, WriteDue sends what is due, and a short poll
 * wakes early for incoming bytes, which Receive stores. The mutex guards the config, the log
 * callback, the received text and the burst count, which the public members share with the thread.
 * The fields of the burst under way need no lock because the thread alone touches them.
 */
#include "sim/sim_receiver.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "sim/clock_drift.h"
#include "sim/line_timing.h"
#include "sim/pty_pair.h"

namespace sim {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// The longest the thread sleeps before it looks whether it is to stop.
constexpr std::int64_t kMaxSleepNs = 20'000'000;

// Bursts are tied to UTC moments, so they are timed on the wall clock; a drift is counted from
// startedNs on the monotonic clock instead.
std::int64_t RealNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

// Rounds down where plain division rounds towards zero: -1 by 10 gives -1, not 0. The divisor must
// be positive.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t q = value / divisor;
  return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

}  // namespace

struct SimReceiver::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  ReceiverConfig config;
  std::function<void(const std::string&)> log;
  std::string received;
  std::size_t bursts = 0;
  PtyPair pty;
  std::int64_t startedNs = 0;  // MonotonicNowNs at Start, where a drift counts from
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mt19937 random{std::random_device{}()};

  // The burst under way.
  std::string pending;
  std::size_t written = 0;
  std::int64_t startAt = 0;  // CLOCK_REALTIME of its first byte
  std::int64_t byteNs = 0;
  std::int64_t second = 0;   // the receiver's moment it names, counted in periods
  std::int64_t periodNs = kNsPerSecond;

  // Gives nanoseconds from a limit in microseconds, both ends included; a limit of zero or less
  // gives 0 without drawing.
  std::int64_t DrawJitter(std::chrono::microseconds jitter) {
    if (jitter.count() <= 0) return 0;
    std::uniform_int_distribution<std::int64_t> draw(-jitter.count() * 1000, jitter.count() * 1000);
    return draw(random);
  }

  void Log(const std::string& line) {
    std::function<void(const std::string&)> f;
    {
      // The callback is copied out and called without the lock, so it can itself call members that
      // take the mutex.
      const std::lock_guard lock(mutex);
      f = log;
    }
    if (f) f(line);
  }

  // The burst as this receiver writes its lines.
  static std::string Shaped(const std::string& text, const ReceiverConfig& c) {
    // The generated text already has this form, so it goes out untouched; otherwise each line is
    // rebuilt, "$A\r\n" becoming "$$A\r\n" with doubledDollar.
    if (c.lineEnd == "\r\n" && !c.doubledDollar) return text;
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      // A last line without an ending is kept and gains one; start then passes the end of the text
      // and the loop stops.
      if (end == std::string::npos) end = text.size();
      if (c.doubledDollar) out += '$';
      out.append(text, start, end - start);
      out += c.lineEnd;
      start = end + 2;
    }
    return out;
  }

  // Plans the burst for the first second whose burst has not begun yet.
  void Plan(std::int64_t now, std::int64_t nextSecond) {
    ReceiverConfig c;
    {
      const std::lock_guard lock(mutex);
      c = config;
    }
    // A drift gains little within the second planned (20 us at 20 ppm):
    // taken as it stands now for the whole burst.
    const std::int64_t offsetNs = std::int64_t{c.offset.count()} * 1'000'000 +
                                  DriftGainNowNs(c.driftPpm, startedNs, c.driftedBefore);
    const std::int64_t delayNs = std::int64_t{c.delay.count()} * 1000;
    const std::int64_t jitterNs = DrawJitter(c.jitter);
    // 5 updates a second give 200,000,000 ns, and a cycle of 10 seconds gives 10 s; zero or
    // negative settings count as 1.
    periodNs = std::max(1, c.cycleSeconds) * kNsPerSecond / std::max(1, c.updatesPerSecond);
    // Takes the first moment whose start lies after now: with a delay of 70 ms, 100.05 s gives
    // moment 100, starting at 100.07. Starts already missed are skipped, not caught up. The lower
    // bound stops a repeat: if moment 100 went out at 100.02 by a jitter of -50 ms, a next draw of
    // +50 ms would choose 100 again.
    second = std::max(nextSecond, FloorDiv(now + offsetNs - delayNs - jitterNs, periodNs) + 1);
    startAt = second * periodNs - offsetNs + delayNs + jitterNs;
    pending = Shaped(NmeaBurstTextAt(c.mix, second * periodNs / 1'000'000, c.faults), c);
    written = 0;
    byteNs = 0;
    if (c.paced) {
      termios line{};
      // If the settings can't be read, byteNs stays 0 and the burst goes out whole, as when
      // unpaced.
      if (::tcgetattr(pty.master.Get(), &line) == 0) byteNs = TransmissionTime(line, 1).count();
    }
  }

  // Writes what is due by `now`; true once the whole burst is out.
  bool WriteDue(std::int64_t now) {
    if (now < startAt) return false;
    std::size_t due = pending.size();
    // The first byte is due at startAt itself, hence the + 1: with 1 ms a byte, 3 bytes are due
    // after 2.5 ms.
    if (byteNs > 0) due = std::min<std::size_t>(pending.size(), static_cast<std::size_t>((now - startAt) / byteNs) + 1);
    if (written == 0) {
      {
        const std::lock_guard lock(mutex);
        ++bursts;
      }
      changed.notify_all();
      char text[64];
      const std::int64_t named = second * periodNs / kNsPerSecond;
      std::snprintf(text, sizeof text, "burst for %02lld:%02lld:%02lld (%zu bytes)",
                    static_cast<long long>(named / 3600 % 24), static_cast<long long>(named / 60 % 60),
                    static_cast<long long>(named % 60), pending.size());
      Log(text);
    }
    if (due > written) {
      // A full queue on the program's side (nobody reading) loses bytes, as a UART's does.
      const ssize_t n = ::write(pty.master.Get(), pending.data() + written, due - written);
      (void)n;
      // Lost bytes count as written; otherwise the next byte would stay overdue and Run would spin
      // without sleeping.
      written = due;
    }
    return written == pending.size();
  }

  void Receive() {
    char buffer[256];
    for (;;) {
      // Reads until a call returns nothing, so the master must not block or the thread would be
      // held here.
      const ssize_t n = ::read(pty.master.Get(), buffer, sizeof buffer);
      if (n <= 0) return;
      const std::lock_guard lock(mutex);
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void Run() {
    Plan(RealNow(), 0);
    while (!stop.load()) {
      std::int64_t now = RealNow();
      if (WriteDue(now)) {
        Plan(now, second + 1);
        continue;
      }
      const std::int64_t nextByte = startAt + static_cast<std::int64_t>(written) * byteNs;
      // The cap bounds how long Stop waits and keeps the value below the full second that tv_nsec
      // can't hold.
      const std::int64_t wait = std::clamp<std::int64_t>(nextByte - now, 0, kMaxSleepNs);
      pollfd fd{pty.master.Get(), POLLIN, 0};
      const timespec timeout{0, static_cast<long>(wait)};
      if (::ppoll(&fd, 1, &timeout, nullptr) > 0 && (fd.revents & POLLIN) != 0) Receive();
    }
  }
};

SimReceiver::SimReceiver(ReceiverConfig config) : m_impl(std::make_unique<Impl>()) {
  m_impl->config = config;
}

SimReceiver::~SimReceiver() { Stop(); }

bool SimReceiver::Start(std::string* error) {
  // A second call while running succeeds and changes nothing.
  if (m_impl->thread.joinable()) return true;
  if (!OpenPtyPair(m_impl->pty, error)) return false;
  m_impl->startedNs = MonotonicNowNs();
  // Cleared before the thread exists, so a start after a Stop doesn't end at once.
  m_impl->stop = false;
  m_impl->thread = std::thread([this] { m_impl->Run(); });
  return true;
}

void SimReceiver::Stop() {
  if (!m_impl->thread.joinable()) return;
  m_impl->stop = true;
  m_impl->thread.join();
}

const std::string& SimReceiver::DevicePath() const { return m_impl->pty.path; }

void SimReceiver::SetConfig(const ReceiverConfig& config) {
  const std::lock_guard lock(m_impl->mutex);
  m_impl->config = config;
}

ReceiverConfig SimReceiver::Config() const {
  const std::lock_guard lock(m_impl->mutex);
  return m_impl->config;
}

std::size_t SimReceiver::BurstsSent() const {
  const std::lock_guard lock(m_impl->mutex);
  return m_impl->bursts;
}

std::string SimReceiver::Received() const {
  const std::lock_guard lock(m_impl->mutex);
  return m_impl->received;
}

bool SimReceiver::WaitForBursts(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  // Returns at once if the count was already reached, and false if the time runs out first.
  return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->bursts >= count; });
}

void SimReceiver::SetLog(std::function<void(const std::string&)> log) {
  const std::lock_guard lock(m_impl->mutex);
  m_impl->log = std::move(log);
}

}  // namespace sim
