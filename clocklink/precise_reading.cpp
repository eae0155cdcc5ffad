#include "clocklink/precise_reading.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "clocklink/clock_reply.h"
#include "clocklink/comm_port.h"
#include "clocklink/message_text.h"
#include "clocklink/offset_bounds.h"
#include "clocklink/profile_keys.h"
#include "clocklink/settings.h"
#include "clocklink/time_point.h"
#include "win32/clock_seam.h"
#include "win32/kernel_clock.h"
#include "win32/serial.h"
#include "win32/work_cancel.h"

namespace {

using precise::Bounds;
using precise::kNsPerDay;
using precise::kNsPerSecond;
using precise::Poll;

constexpr std::int64_t kNsPerMs = 1'000'000;

constexpr int kTriesPerCharacter = 5;
// Polls are planned to end within this; what a last poll takes beyond its
// plan still leaves the burst under two seconds.
constexpr std::int64_t kBurstNs = 1900 * kNsPerMs;
// Stop once the change of second is pinned down this closely.
constexpr std::int64_t kWantedWidthNs = 2 * kNsPerMs;
// A burst that cannot pin it down closer than this gives no reading.
constexpr std::int64_t kMaxWidthNs = 60 * kNsPerMs;
constexpr int kMinGoodPolls = 3;
// A line that fails this many polls in a row is not worth the rest of the
// burst (a port that has gone fails them at once).
constexpr int kFailedPollsToGiveUp = 3;
// Time to spare between the first characters of a timed poll and its last.
constexpr std::int64_t kReadyMarginNs = 2 * kNsPerMs;
constexpr std::size_t kLineSize = 32;

// Polls are timed on the raw hardware clock: the system clock may be slewed
// while the burst runs, by a time daemon at up to tens of milliseconds a
// second, or by the precise setting's own slew still under way.
std::int64_t RawNow() { return platform::ReadRawClock(); }

// The system clock and the raw clock at one moment.
struct Moment {
  std::int64_t raw = 0;
  timespec system{};
};

Moment Now() {
  const std::int64_t before = RawNow();
  const timespec system = platform::ReadClock();
  const std::int64_t after = RawNow();
  return Moment{before + (after - before) / 2, system};
}

// Ends early when the run is called off: the polls that follow then fail at once.
void SleepUntil(std::int64_t rawTarget) {
  for (std::int64_t left = rawTarget - RawNow(); left > 0; left = rawTarget - RawNow()) {
    if (!platform::PauseFor(left)) return;
  }
}

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t q = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? q - 1 : q;
}

std::int64_t FloorMod(std::int64_t value, std::int64_t divisor) {
  return value - FloorDiv(value, divisor) * divisor;
}

DWORD CeilMs(std::int64_t ns) {
  return static_cast<DWORD>(std::clamp<std::int64_t>((ns + kNsPerMs - 1) / kNsPerMs, 0, 60'000));
}

std::int64_t Median(std::vector<std::int64_t> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

SYSTEMTIME ToSystemTime(std::int64_t unixNs) {
  return FromTimePoint(TimePoint{std::chrono::milliseconds{FloorDiv(unixNs, kNsPerMs)}});
}

// Whether the polls counted report more than one second.
bool SecondChanges(const std::vector<Poll>& polls, const std::vector<bool>& counted) {
  std::optional<int> seen;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    if (!counted[i]) continue;
    if (seen && *seen != polls[i].secondOfDay) return true;
    seen = polls[i].secondOfDay;
  }
  return false;
}

class Burst {
 public:
  Burst(CCommPort& port, DWORD charDelay)
      : m_port(port),
        m_charDelay(charDelay),
        m_readTimeOut(MillisecondsSetting(keys::kReadTimeOut, keys::kDefaultReadTimeOut)) {}

  void Run();
  bool Result(PreciseReading& reading, CString& status) const;

 private:
  bool Reading(PreciseReading& reading, CString& status) const;
  // The moment to write the next poll's "U" (nullopt: at once), or nothing
  // when the burst is over.
  std::optional<std::optional<std::int64_t>> Plan(std::int64_t end) const;
  // True when the poll gave a time line.
  bool PollOnce(std::optional<std::int64_t> sendAt);
  bool SendCharacter(char sent);
  bool ReadLine(char* line, std::size_t& size, Moment& firstByte, std::int64_t& lastByte);

  CCommPort& m_port;
  DWORD m_charDelay;
  DWORD m_readTimeOut;
  std::int64_t m_started = 0;
  std::int64_t m_finished = 0;
  std::int64_t m_longestPreludeNs = 0;  // flushing and sending "b0T"
  std::int64_t m_longestLineNs = 0;     // from a line's first byte read to its last
  bool m_gaveUp = false;                // ended by polls failing in a row
  std::vector<Poll> m_polls;
  std::vector<Moment> m_arrivals;
  std::vector<std::int64_t> m_lagsNs;  // from writing "U" to the line's first byte
  std::vector<std::int64_t> m_characterNs;  // each line's time from byte to byte as read here
};

bool Burst::SendCharacter(char sent) {
  for (int attempt = 0; attempt < kTriesPerCharacter; ++attempt) {
    if (!m_port.Write(&sent, 1)) continue;
    char echo = 0;
    DWORD count = 1;
    if (m_port.ReadWithin(&echo, count, m_charDelay) && count == 1 && echo == sent) return true;
  }
  return false;
}

// Up to the line feed. `firstByte` is when the read that gave its first byte
// returned, `lastByte` when the one that gave its line feed did.
bool Burst::ReadLine(char* line, std::size_t& size, Moment& firstByte, std::int64_t& lastByte) {
  size = 0;
  const std::int64_t deadline = RawNow() + std::int64_t{m_readTimeOut} * kNsPerMs;
  while (size < kLineSize) {
    const std::int64_t left = deadline - RawNow();
    if (left <= 0) return false;
    DWORD count = static_cast<DWORD>(kLineSize - size);
    if (!m_port.ReadWithin(line + size, count, CeilMs(left))) return false;
    if (count == 0) return false;
    if (size == 0) {
      firstByte = Now();
      lastByte = firstByte.raw;
    } else {
      lastByte = RawNow();
    }
    const char* feed = static_cast<const char*>(std::memchr(line + size, '\n', count));
    size += count;
    if (feed != nullptr) {
      size = static_cast<std::size_t>(feed - line) + 1;  // what follows is not the line's
      return true;
    }
  }
  return false;
}

bool Burst::PollOnce(std::optional<std::int64_t> sendAt) {
  // A timed poll waits before its first character, not between "T" and "U":
  // the clock never sees a command held up longer than the run's own pauses.
  if (sendAt) SleepUntil(*sendAt - m_longestPreludeNs - kReadyMarginNs);
  const std::int64_t start = RawNow();
  // Each poll starts from empty queues: a stray byte must not pass for an echo.
  if (!m_port.FlushWrites(3)) return false;
  for (const char c : {'b', '0', 'T'}) {
    if (!SendCharacter(c)) return false;
  }
  m_longestPreludeNs = std::max(m_longestPreludeNs, RawNow() - start);
  if (sendAt) SleepUntil(*sendAt);

  const std::int64_t sent = RawNow();
  if (!SendCharacter('U')) return false;
  char line[kLineSize];
  std::size_t size = 0;
  Moment firstByte;
  std::int64_t lastByte = 0;
  if (!ReadLine(line, size, firstByte, lastByte)) return false;

  const ReplyNumbers numbers = ScanReply(std::string_view(line, size));
  const bool inRange = numbers.numbers[1] >= 0 && numbers.numbers[1] <= 23 &&
                       numbers.numbers[2] >= 0 && numbers.numbers[2] <= 59 &&
                       numbers.numbers[3] >= 0 && numbers.numbers[3] <= 59;
  if (numbers.converted != 4 || numbers.endsAtLastByte || !inRange) return false;

  Poll poll;
  poll.secondOfDay =
      static_cast<int>(numbers.numbers[1] * 3600 + numbers.numbers[2] * 60 + numbers.numbers[3]);
  poll.sentNs = sent;
  poll.firstByteNs = firstByte.raw;
  m_polls.push_back(poll);
  m_arrivals.push_back(firstByte);
  m_lagsNs.push_back(firstByte.raw - sent);
  m_longestLineNs = std::max(m_longestLineNs, lastByte - firstByte.raw);
  m_characterNs.push_back((lastByte - firstByte.raw) / static_cast<std::int64_t>(std::max<std::size_t>(size, 2) - 1));
  return true;
}

std::optional<std::optional<std::int64_t>> Burst::Plan(std::int64_t end) const {
  const std::int64_t now = RawNow();
  if (now >= end) return std::nullopt;
  if (m_polls.empty()) return std::optional<std::int64_t>{};

  const std::optional<precise::Agreement> agreement = precise::Agree(m_polls);
  const std::int64_t lag = Median(m_lagsNs);
  const std::int64_t pollNs = m_longestPreludeNs + lag + m_longestLineNs;
  if (!agreement || !SecondChanges(m_polls, agreement->agrees) || agreement->bounds.Width() > 3 * pollNs) {
    // Until the reported second has changed, and while the change is still
    // far from pinned down: poll again at once, each poll closing in on it.
    if (now + pollNs > end) return std::nullopt;
    return std::optional<std::int64_t>{};
  }
  const Bounds& b = agreement->bounds;
  if (b.Width() <= kWantedWidthNs) return std::nullopt;

  // Close: time the next reading into what is left. The changes of second
  // fall at raw times N s - offset. A reading after the change pins its late
  // end down to the arrival of the line's first byte; one before only to when
  // "U" went out, a lag earlier: so that arrival is aimed half a lag past the
  // middle, where either outcome leaves as much.
  const std::int64_t earliestReading = now + m_longestPreludeNs + kReadyMarginNs + lag;
  const std::int64_t aim = lag / 2 - b.Middle();
  const std::int64_t second = -FloorDiv(-(earliestReading - aim), kNsPerSecond);
  const std::int64_t reading = second * kNsPerSecond + aim;
  if (reading + (pollNs - lag) > end) return std::nullopt;
  return std::optional<std::int64_t>{reading - lag};
}

void Burst::Run() {
  m_started = RawNow();
  const std::int64_t end = m_started + kBurstNs;
  int failedInARow = 0;
  for (auto plan = Plan(end); plan; plan = Plan(end)) {
    failedInARow = PollOnce(*plan) ? 0 : failedInARow + 1;
    if (failedInARow == kFailedPollsToGiveUp) {
      m_gaveUp = true;
      break;
    }
  }
  m_finished = RawNow();
}

bool Burst::Result(PreciseReading& reading, CString& status) const {
  if (Reading(reading, status)) return true;
  if (m_gaveUp && !m_polls.empty()) status = "The clock stopped answering.\n";
  return false;
}

bool Burst::Reading(PreciseReading& reading, CString& status) const {
  reading.polls = static_cast<int>(m_polls.size());
  reading.burstNs = m_finished - m_started;
  if (m_polls.empty()) {
    status = "No time line from the clock.\n";
    return false;
  }
  // Lines all of one second could come from a clock that stopped: only a
  // change of second between them shows where the second begins.
  const std::string_view notCaught = "The clock's change of second was not caught.\n";
  if (!SecondChanges(m_polls, std::vector<bool>(m_polls.size(), true))) {
    status = notCaught.data();
    return false;
  }
  const std::optional<precise::Agreement> agreement = precise::Agree(m_polls);
  if (!agreement) {
    status = "The clock's time lines contradict each other.\n";
    return false;
  }
  reading.goodPolls = agreement->count;
  // A good clock's lines all agree: one garbled now and then is dropped, more
  // say that something is wrong with the clock or the line.
  if (agreement->count < kMinGoodPolls || 4 * agreement->count <= 3 * reading.polls) {
    status = "Too few time lines from the clock agree.\n";
    return false;
  }
  if (!SecondChanges(m_polls, agreement->agrees) || agreement->bounds.Width() > kMaxWidthNs) {
    status = notCaught.data();
    return false;
  }

  // The reading is for the moment the last agreeing line's first byte arrived.
  std::size_t last = m_polls.size() - 1;
  while (!agreement->agrees[last]) --last;
  const Moment& at = m_arrivals[last];
  // The offset given is the likeliest within the bounds, with the clock taken
  // to have read its time one character's time, as this port delivers them,
  // before its line's first byte came; the uncertainty claimed still reaches
  // the far end of the bounds.
  const Bounds& b = agreement->bounds;
  const std::int64_t likely = precise::LikelyOffset(m_polls, *agreement, Median(m_characterNs));
  const std::int64_t clockOfDay = FloorMod(at.raw + likely, kNsPerDay);
  const std::int64_t systemNs = std::int64_t{at.system.tv_sec} * kNsPerSecond + at.system.tv_nsec;
  // The clock gives no date: the day nearest the computer's clock is taken.
  std::int64_t offset = FloorMod(clockOfDay - FloorMod(systemNs, kNsPerDay), kNsPerDay);
  if (offset >= kNsPerDay / 2) offset -= kNsPerDay;

  reading.systemTime = at.system;
  reading.offsetNs = offset;
  reading.uncertaintyNs = std::max(likely - b.low, b.high - likely);
  reading.clockTime = ToSystemTime(systemNs + offset);
  status.Empty();
  return true;
}

}  // namespace

bool ReadClockPrecisely(CCommPort& commPort, const CString& port, PreciseReading& reading,
                        CString& status) {
  reading = PreciseReading{};
  status.Empty();
  const PortCloser closer(commPort);
  try {
    if (!commPort.Open(port)) {
      throw MessageText{"Couldn't open comm port!\n"};
    }
    // Reads wait for the first byte, up to the time each read is given.
    const DWORD charDelay = MillisecondsSetting(keys::kCharDelay, keys::kDefaultCharDelay);
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, charDelay, 0, 0};
    if (!SetCommTimeouts(commPort.m_hComm, &timeouts)) {
      throw MessageText{"Couldn't open comm port!\n"};
    }
    commPort.SendBreak();

    Burst burst(commPort, charDelay);
    burst.Run();
    return burst.Result(reading, status);
  } catch (const MessageText& failure) {
    status = failure.text;
  }
  return false;
}
