/*
 * Measures how late a source's bursts come, by collecting a stamp for each while the source is
 * read and reducing the stamps to delay figures. Rounding the delay to a profile entry and writing
 * it are separate steps, left to the caller in that order.
 */
#include "clocklink/calibrate.h"

#include <functional>
#include <memory>
#include <vector>

#include "clocklink/clock_source.h"
#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/receiver_reading.h"
#include "framework/winapp.h"
#include "win32/error.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

}  // namespace

bool MeasureNmeaDelay(CCommPort& commPort, const CString& port, int bursts, nmea::DelayFigures& figures,
                      CString& status, const CalibrationProgress& progress, MeasuredSource* measured) {
  // Cleared first, so a failure leaves no figures from an earlier call.
  figures = nmea::DelayFigures{};
  if (measured != nullptr) *measured = MeasuredSource{};
  std::vector<nmea::BurstStamp> stamps;
  bool stopped = false;
  std::function<bool(int)> going;
  if (progress) {
    going = [&](int heard) {
      // Once `progress` has said stop, it is not asked again and the answer stays false.
      stopped = stopped || !progress(heard, bursts);
      return !stopped;
    };
  }
  SourceRequest request;
  request.seconds = bursts;
  request.stamps = &stamps;
  request.going = going;
  const std::unique_ptr<ClockSource> source = OpenSource(commPort, port, request, status);
  // Taken before the reading and even without a source, so a failed run has its kind too.
  if (measured != nullptr) measured->kind = RecordedKind(source.get(), port);
  PreciseReading unusedReading;
  ReceiverNotes unusedNotes;
  // A source with no delay to measure refuses the stamps, saying why.
  const bool read = source != nullptr && source->Read(request, unusedReading, unusedNotes, status);
  // Closes the source on failure as well; the object itself lives on, for DelayEntry below.
  if (source != nullptr) source->Close();
  if (!read) {
    if (stopped) status = kCalibrationStopped;
    return false;
  }
  if (source->DelayEntry() == nullptr) {
    status = "This source has no delay to calibrate.\n";
    return false;
  }
  if (measured != nullptr) measured->delayEntry = source->DelayEntry();
  const std::optional<nmea::DelayFigures> found = nmea::DelayOfBursts(stamps);
  if (!found) {
    status = "Too few bursts from the GPS receiver agree.\n";
    return false;
  }
  figures = *found;
  return true;
}

std::optional<int> NmeaDelayEntry(std::int64_t delayNs) {
  // Division truncates toward zero, so half a millisecond is added away from zero first: 1,500,000
  // ns gives 2, -1,400,000 ns gives -1.
  const std::int64_t ms = (delayNs < 0 ? delayNs - kNsPerMs / 2 : delayNs + kNsPerMs / 2) / kNsPerMs;
  if (ms < -keys::kMaxNmeaDelay || ms > keys::kMaxNmeaDelay) return std::nullopt;
  return static_cast<int>(ms);
}

// Writes `ms` unchecked; NmeaDelayEntry is what keeps it in range.
bool WriteNmeaDelay(int ms, const char* entry) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pszProfileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return app->WriteProfileInt(keys::kClock, entry != nullptr ? entry : keys::kNmeaDelay, ms) != FALSE;
}
