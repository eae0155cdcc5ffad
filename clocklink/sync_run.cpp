#include "clocklink/sync_run.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "clocklink/clock_source.h"
#include "clocklink/precise_run.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/time_point.h"

namespace {

// One second read from a source without a whole-second run of its own (a
// receiver gives the time to the millisecond, date and all). The source is
// closed before anything is done with the reading.
bool ReadOneSecond(ClockSource& source, PreciseReading& reading, ReceiverNotes& notes, CString& status) {
  SourceRequest request;
  request.seconds = 1;
  const bool read = source.Read(request, reading, notes, status);
  source.Close();
  return read;
}

}  // namespace

bool SyncClock(CCommPort& commPort, const CString& port, CString& status, ClockReading* reading,
               std::string* kind) {
  SourceRequest request;
  request.seconds = 1;
  const std::unique_ptr<ClockSource> source = OpenSource(commPort, port, request, status);
  if (kind != nullptr) *kind = RecordedKind(source.get(), port);
  if (source == nullptr) return false;
  if (source->OwnsWholeSecondRun()) {
    ClockReading unused{};
    return source->WholeSecondRun(true, status, reading != nullptr ? *reading : unused);
  }
  PreciseReading fromSource;
  ReceiverNotes notes;
  if (!ReadOneSecond(*source, fromSource, notes, status)) return false;
  // The clock is stepped to the reading, with nothing cut off.
  SYSTEMTIME timeSet{};
  if (!MoveClockByReading(fromSource, false, status, &notes, &timeSet)) return false;
  if (reading != nullptr) {
    reading->clockTime = timeSet;
    reading->offsetMs = fromSource.offsetNs / 1'000'000;
  }
  return true;
}

bool QueryClock(CCommPort& commPort, const CString& port, ClockReading& reading, CString& status) {
  SourceRequest request;
  request.seconds = 1;
  const std::unique_ptr<ClockSource> source = OpenSource(commPort, port, request, status);
  if (source == nullptr) return false;
  if (source->OwnsWholeSecondRun()) return source->WholeSecondRun(false, status, reading);
  PreciseReading fromSource;
  ReceiverNotes notes;
  if (!ReadOneSecond(*source, fromSource, notes, status)) return false;
  reading.clockTime = fromSource.clockTime;
  const std::int64_t systemMs =
      std::int64_t{fromSource.systemTime.tv_sec} * 1000 + fromSource.systemTime.tv_nsec / 1'000'000;
  reading.computerTime = FromTimePoint(TimePoint{std::chrono::milliseconds{systemMs}});
  const std::int64_t ns = fromSource.offsetNs;
  reading.offsetMs = (ns < 0 ? ns - 500'000 : ns + 500'000) / 1'000'000;
  return true;
}
