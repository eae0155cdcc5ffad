#include "clocklink/clock_query.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "clocklink/clock_source.h"
#include "clocklink/comm_port.h"
#include "clocklink/precise_reading.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/sync_run.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1000 * kNsPerMs;

std::int64_t RoundToMs(std::int64_t ns) {
  const std::int64_t half = kNsPerMs / 2;
  return ns >= 0 ? (ns + half) / kNsPerMs : -((-ns + half) / kNsPerMs);
}

// "+1.234 s" from milliseconds.
std::string SignedSeconds(std::int64_t ms) {
  const std::int64_t magnitude = ms < 0 ? -ms : ms;
  char text[40];
  std::snprintf(text, sizeof text, "%c%" PRId64 ".%03" PRId64 " s", ms < 0 ? '-' : '+', magnitude / 1000,
                magnitude % 1000);
  return text;
}

}  // namespace

bool QueryClockTime(CCommPort& commPort, const CString& port, ClockQuery& query, CString& noPrecise,
                    CString& status, std::string* kind) {
  query = ClockQuery{};
  noPrecise.Empty();
  status.Empty();
  const SourceRequest request;  // kPreciseBursts seconds
  const std::unique_ptr<ClockSource> source = OpenSource(commPort, port, request, status);
  if (kind != nullptr) *kind = RecordedKind(source.get(), port);
  if (source == nullptr) return false;
  PreciseReading reading;
  ReceiverNotes notes;
  if (source->Read(request, reading, notes, noPrecise)) {
    query.note = CalibrationNote(notes);
    query.clockTime = reading.clockTime;
    query.offsetNs = reading.offsetNs;
    query.boundNs = reading.uncertaintyNs;
    query.precise = true;
    return true;
  }
  // A source that gave no reading has no whole-second figure either, unless
  // it has a whole-second run of its own; the command clock on a port that
  // could not be opened has none then (it would fail the same way again).
  if (!source->OwnsWholeSecondRun()) {
    status = noPrecise;
    noPrecise.Empty();
    return false;
  }
  if (noPrecise.IsEmpty()) noPrecise = "No precise reading.\n";
  ClockReading whole{};
  if (!source->WholeSecondRun(false, status, whole)) return false;
  query = WholeSecondQuery(whole);
  return true;
}

ClockQuery WholeSecondQuery(const ClockReading& whole) {
  ClockQuery query;
  query.clockTime = whole.clockTime;
  // The reply names the second the clock was in when it took its time, an
  // age of replyAgeMin..Max before the computer's clock was read, and the run
  // takes the second after it: the truth lies between the figure less a
  // second plus the least age, and the figure plus the greatest age (about
  // -0.5 s to +0.6 s with the default delays, more with a longer CharDelay).
  // Given as that interval's middle and half its width, with the millisecond
  // the computer's time was cut to.
  const std::int64_t low = whole.offsetMs * kNsPerMs - kNsPerSecond + whole.replyAgeMinNs;
  const std::int64_t high = whole.offsetMs * kNsPerMs + whole.replyAgeMaxNs;
  query.offsetNs = low + (high - low) / 2;
  query.boundNs = (high - low + 1) / 2 + kNsPerMs;
  return query;
}

std::string FormatClockQuery(const ClockQuery& query) {
  const SYSTEMTIME& t = query.clockTime;
  char clockLine[64];
  const std::int64_t offsetMs = RoundToMs(query.offsetNs);
  std::string offsetLine = "Offset " + SignedSeconds(offsetMs) + " \u00b1 ";
  if (query.precise) {
    std::snprintf(clockLine, sizeof clockLine, "Clock time %02u:%02u:%02u.%03u UTC\n", unsigned{t.wHour},
                  unsigned{t.wMinute}, unsigned{t.wSecond}, unsigned{t.wMilliseconds});
  } else {
    std::snprintf(clockLine, sizeof clockLine, "Clock time %02u:%02u:%02u UTC\n", unsigned{t.wHour},
                  unsigned{t.wMinute}, unsigned{t.wSecond});
  }
  const std::int64_t rounding = offsetMs * kNsPerMs - query.offsetNs;
  const std::int64_t bound = query.boundNs + (rounding < 0 ? -rounding : rounding);
  offsetLine += SignedSeconds((bound + kNsPerMs - 1) / kNsPerMs).substr(1);
  return clockLine + offsetLine + "\n";
}
