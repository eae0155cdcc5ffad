#include "sim/sim_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/win32/unique_fd.h"
#include "sim/clock_drift.h"
#include "sim/command_recognizer.h"
#include "sim/line_timing.h"
#include "sim/log_text.h"
#include "sim/pty_pair.h"
#include "sim/reply_text.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 4096;
constexpr std::string_view kFloodPattern = "0123456789";

bool Echoes(const ClockConfig& config, unsigned char byte) {
  switch (config.echo) {
    case EchoMode::Normal:
    case EchoMode::Wrong: return true;
    case EchoMode::None: return false;
    case EchoMode::Partial: return config.echoOnly.find(static_cast<char>(byte)) != std::string::npos;
  }
  return false;
}

unsigned char EchoOf(const ClockConfig& config, unsigned char byte) {
  return config.echo == EchoMode::Wrong ? static_cast<unsigned char>(byte ^ 0x20) : byte;
}

}  // namespace

struct SimClock::Impl {
  // Bytes of a reply whose time was read, crossing the line: they reach the
  // program's side, the last of them followed by the reply's flood, when
  // their last bit would.
  struct OnTheLine {
    std::string text;
    std::size_t floodBytes = 0;
  };
  // A reply is asked for with the configuration in force when its "U"
  // arrived; the time itself is read when it starts going out.
  using Scheduled = std::variant<unsigned char, ClockConfig, OnTheLine>;

  // Shared with the callers' threads, under `mutex`.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  ClockConfig config;
  std::string received;
  std::size_t repliesSent = 0;
  bool stopRequested = false;
  bool hangUpRequested = false;
  bool hungUp = false;
  bool idle = true;

  std::mutex logMutex;
  std::function<void(const std::string&)> log;

  // Set by Start before the thread runs; read-only while it runs.
  std::string path;
  std::int64_t startedNs = 0;  // MonotonicNowNs at Start, where a drift counts from
  PtyPair pty;
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::thread thread;

  // The thread's own.
  CommandRecognizer recognizer;
  std::size_t totalReceived = 0;
  Clock::time_point lastHandled{};
  std::multimap<Clock::time_point, Scheduled> pending;  // equal times keep their order
  std::string out;
  std::size_t outPos = 0;
  std::size_t floodLeft = 0;
  std::size_t floodPhase = 0;
  std::mt19937 random;  // seeded once, by the constructor

  void Run();
  void OnBytes(const unsigned char* data, std::size_t size, Clock::time_point now);
  void ReleaseDue(Clock::time_point now);
  Clock::duration DrawJitter(std::chrono::milliseconds most);
  // The line as the program's side set it.
  std::optional<termios> Line() const;
  void WriteOut();
  void DoHangUp(const std::string& why);
  void PublishIdle();
  bool HasOutput() const { return outPos < out.size() || floodLeft > 0; }
  bool IdleNow() const { return pending.empty() && !HasOutput(); }
  // How long to wait for input before the next thing is due; nullopt: no end.
  std::optional<timespec> PollTimeout(Clock::time_point now) const;
  void Log(const std::string& line);
  void Wake() const;
};

void SimClock::Impl::Log(const std::string& line) {
  std::lock_guard lock(logMutex);
  if (log) log(line);
}

void SimClock::Impl::Wake() const {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost.
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite.Get(), &byte, 1);
}

std::optional<timespec> SimClock::Impl::PollTimeout(Clock::time_point now) const {
  if (pending.empty()) return std::nullopt;
  // To the nanosecond: a paced byte at 9600 baud is due every 1.04 ms, and
  // whole milliseconds would hold each one back by up to as much again.
  const auto wait = std::clamp<Clock::duration>(pending.begin()->first - now, Clock::duration::zero(),
                                                std::chrono::seconds(60));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void SimClock::Impl::PublishIdle() {
  {
    std::lock_guard lock(mutex);
    const bool now = hungUp || IdleNow();
    if (now == idle) return;
    idle = now;
  }
  changed.notify_all();
}

void SimClock::Impl::OnBytes(const unsigned char* data, std::size_t size, Clock::time_point now) {
  std::size_t handled = 0;
  bool hangUp = false;
  {
    std::lock_guard lock(mutex);
    while (handled < size && !hangUp) {
      const unsigned char byte = data[handled++];
      received += static_cast<char>(byte);
      ++totalReceived;
      if (config.hangUpAfter && totalReceived >= *config.hangUpAfter) {
        hangUp = true;
        break;
      }
      const Clock::time_point done = std::max(now, lastHandled) + config.echoDelay;
      lastHandled = done;
      if (Echoes(config, byte)) pending.emplace(done, Scheduled{EchoOf(config, byte)});
      if (recognizer.Feed(byte)) {
        pending.emplace(done + config.replyDelay + DrawJitter(config.jitter), Scheduled{config});
      }
    }
    // Set here, under the same lock as `received`, so that a caller who saw
    // the bytes arrive never sees a stale "idle".
    idle = IdleNow();
  }
  changed.notify_all();
  Log(RxLogLine(std::string_view(reinterpret_cast<const char*>(data), handled)));
  if (hangUp) DoHangUp("hang-up after " + std::to_string(totalReceived) + " bytes received");
}

Clock::duration SimClock::Impl::DrawJitter(std::chrono::milliseconds most) {
  if (most <= std::chrono::milliseconds::zero()) return Clock::duration::zero();
  std::uniform_int_distribution<long long> draw(0, std::chrono::microseconds(most).count());
  return std::chrono::microseconds(draw(random));
}

std::optional<termios> SimClock::Impl::Line() const {
  // On a pseudo-terminal the master reads the settings the program's side
  // made on the slave.
  termios line{};
  if (::tcgetattr(pty.master.Get(), &line) != 0) return std::nullopt;
  return line;
}

void SimClock::Impl::ReleaseDue(Clock::time_point now) {
  while (!pending.empty() && pending.begin()->first <= now) {
    Scheduled item = std::move(pending.begin()->second);
    pending.erase(pending.begin());
    if (const auto* echo = std::get_if<unsigned char>(&item)) {
      out += static_cast<char>(*echo);
      continue;
    }
    if (auto* arrived = std::get_if<OnTheLine>(&item)) {
      out += arrived->text;
      floodLeft += arrived->floodBytes;
      continue;
    }
    const auto& replyConfig = std::get<ClockConfig>(item);
    timespec realNow{};
    ::clock_gettime(CLOCK_REALTIME, &realNow);
    if (replyConfig.driftPpm != 0) {
      const std::int64_t ns = std::int64_t{realNow.tv_sec} * 1'000'000'000 + realNow.tv_nsec +
                              DriftGainNowNs(replyConfig.driftPpm, startedNs, replyConfig.driftedBefore);
      const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
      realNow.tv_sec = static_cast<time_t>(seconds);
      realNow.tv_nsec = static_cast<long>(ns - seconds * 1'000'000'000);
    }
    // Read after the time of day: the reply cannot arrive before that time
    // plus its time on the line.
    const Clock::time_point sendingFrom = Clock::now();
    std::string text = ReplyText(replyConfig, realNow);
    if (!text.empty()) {
      // Logged and counted as its first byte goes on the line, so whoever
      // reads the reply on the program's side finds it in the log and the count.
      Log(TxLogLine(text));
      {
        std::lock_guard lock(mutex);
        ++repliesSent;
      }
    }
    if (replyConfig.floodBytes > 0) {
      Log("tx flood of " + std::to_string(replyConfig.floodBytes) + " bytes");
    }
    const std::optional<termios> line =
        replyConfig.pacing == Pacing::Line && !text.empty() ? Line() : std::nullopt;
    if (line && TransmissionTime(*line, 1) > std::chrono::nanoseconds::zero()) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        const bool last = i + 1 == text.size();
        const auto arrives = std::chrono::duration_cast<Clock::duration>(TransmissionTime(*line, i + 1));
        pending.emplace(sendingFrom + arrives,
                        Scheduled{OnTheLine{text.substr(i, 1), last ? replyConfig.floodBytes : 0}});
      }
    } else {
      out += text;
      floodLeft += replyConfig.floodBytes;
    }
  }
}

void SimClock::Impl::WriteOut() {
  while (pty.master.Valid() && HasOutput()) {
    const char* data;
    std::size_t size;
    char flood[kChunk];
    const bool fromOut = outPos < out.size();
    if (fromOut) {
      data = out.data() + outPos;
      size = out.size() - outPos;
    } else {
      size = std::min(floodLeft, kChunk);
      for (std::size_t i = 0; i < size; ++i) {
        flood[i] = kFloodPattern[(floodPhase + i) % kFloodPattern.size()];
      }
      data = flood;
    }
    const ssize_t n = ::write(pty.master.Get(), data, size);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return;  // POLLOUT tells when to go on
      // The master cannot fail while the clock holds the slave; should it,
      // drop what waits rather than spin on it.
      Log(std::string("write failed: ") + std::strerror(err));
      out.clear();
      outPos = 0;
      floodLeft = 0;
      return;
    }
    const auto written = static_cast<std::size_t>(n);
    if (fromOut) {
      outPos += written;
      if (outPos == out.size()) {
        out.clear();
        outPos = 0;
      }
    } else {
      floodLeft -= written;
      floodPhase = (floodPhase + written) % kFloodPattern.size();
    }
  }
}

void SimClock::Impl::DoHangUp(const std::string& why) {
  if (!pty.master.Valid()) return;
  // What is already due still goes out, as far as the line takes it; a reply
  // still crossing the line is cut off with it.
  ReleaseDue(Clock::now());
  WriteOut();
  pending.clear();
  out.clear();
  outPos = 0;
  floodLeft = 0;
  {
    // Closed under the lock: whoever saw the hang-up on the program's side
    // and then asks HungUp() gets true, and once it is true the kernel has
    // finished the hang-up (close() returns after the terminal's release).
    std::lock_guard lock(mutex);
    pty.slave.Reset();
    pty.master.Reset();
    hungUp = true;
    idle = true;
  }
  changed.notify_all();
  Log(why);
}

void SimClock::Impl::Run() {
  unsigned char buffer[kChunk];
  for (;;) {
    ReleaseDue(Clock::now());
    WriteOut();
    PublishIdle();

    pollfd fds[2] = {{wakeRead.Get(), POLLIN, 0}, {-1, 0, 0}};
    if (pty.master.Valid()) {
      fds[1].fd = pty.master.Get();
      fds[1].events = static_cast<short>(POLLIN | (HasOutput() ? POLLOUT : 0));
    }
    const std::optional<timespec> timeout = PollTimeout(Clock::now());
    if (::ppoll(fds, 2, timeout ? &*timeout : nullptr, nullptr) < 0) continue;  // EINTR only

    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead.Get(), drain, sizeof drain) > 0) {
      }
      bool hangUpNow = false;
      {
        std::lock_guard lock(mutex);
        if (stopRequested) return;
        hangUpNow = std::exchange(hangUpRequested, false);
      }
      if (hangUpNow) DoHangUp("hang-up");
    }

    if (fds[1].fd >= 0 && pty.master.Valid()) {
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(pty.master.Get(), buffer, sizeof buffer);
        if (n > 0) OnBytes(buffer, static_cast<std::size_t>(n), Clock::now());
      } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        // Cannot happen while the clock holds its own slave descriptor; if it
        // does, the device is unusable, and polling it again would spin.
        DoHangUp("device side failed");
      }
    }
  }
}

SimClock::SimClock(ClockConfig config) : m_impl(std::make_unique<Impl>()) {
  m_impl->config = std::move(config);
  m_impl->random.seed(std::random_device{}());
}

SimClock::~SimClock() { Stop(); }

bool SimClock::Start(std::string* error) {
  Impl& d = *m_impl;
  if (d.thread.joinable()) {
    if (error) *error = "already started";
    return false;
  }
  PtyPair pty;
  if (!OpenPtyPair(pty, error)) return false;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    if (error) *error = std::string("pipe2: ") + std::strerror(err);
    return false;
  }
  d.wakeRead.Reset(pipeFds[0]);
  d.wakeWrite.Reset(pipeFds[1]);
  d.pty = std::move(pty);
  d.path = d.pty.path;
  d.startedNs = MonotonicNowNs();
  d.recognizer.Reset();
  d.totalReceived = 0;
  d.lastHandled = {};
  d.pending.clear();
  d.out.clear();
  d.outPos = 0;
  d.floodLeft = 0;
  {
    std::lock_guard lock(d.mutex);
    d.received.clear();
    d.repliesSent = 0;
    d.stopRequested = false;
    d.hangUpRequested = false;
    d.hungUp = false;
    d.idle = true;
  }
  try {
    d.thread = std::thread([&d] { d.Run(); });
  } catch (const std::system_error& e) {
    if (error) *error = std::string("thread: ") + e.what();
    d.pty = PtyPair{};
    d.wakeRead.Reset();
    d.wakeWrite.Reset();
    return false;
  }
  return true;
}

void SimClock::Stop() {
  Impl& d = *m_impl;
  if (!d.thread.joinable()) return;
  {
    std::lock_guard lock(d.mutex);
    d.stopRequested = true;
  }
  d.Wake();
  d.thread.join();
  d.pty = PtyPair{};
  d.wakeRead.Reset();
  d.wakeWrite.Reset();
  {
    std::lock_guard lock(d.mutex);
    d.idle = true;
  }
  d.changed.notify_all();
}

const std::string& SimClock::DevicePath() const { return m_impl->path; }

void SimClock::SetConfig(const ClockConfig& config) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->config = config;
}

ClockConfig SimClock::Config() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->config;
}

std::string SimClock::Received() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->received;
}

std::size_t SimClock::RepliesSent() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->repliesSent;
}

void SimClock::ClearReceived() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->received.clear();
}

bool SimClock::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, timeout,
                                  [&] { return m_impl->received.size() >= count; });
}

bool SimClock::WaitForIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->idle; });
}

bool SimClock::HungUp() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->hungUp;
}

bool SimClock::WaitForHangUp(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->hungUp; });
}

void SimClock::HangUp() {
  Impl& d = *m_impl;
  if (!d.thread.joinable()) return;
  std::unique_lock lock(d.mutex);
  if (d.hungUp) return;
  d.hangUpRequested = true;
  lock.unlock();
  d.Wake();
  // From the log callback the clock's own thread cannot wait for itself: it
  // hangs up as soon as the callback has returned.
  if (std::this_thread::get_id() == d.thread.get_id()) return;
  lock.lock();
  // The thread answers every wake-up at once; when HangUp returns, the
  // program's side already sees the hang-up.
  d.changed.wait(lock, [&] { return d.hungUp; });
}

void SimClock::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard lock(m_impl->logMutex);
  m_impl->log = std::move(log);
}

}  // namespace sim
