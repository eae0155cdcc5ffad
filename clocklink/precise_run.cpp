#include "clocklink/precise_run.h"

#include "clocklink/precise_reading.h"
#include "clocklink/receiver_reading.h"
#include "framework/oledatetime.h"
#include "win32/messages.h"
#include "win32/systime.h"

namespace {

constexpr UINT IDS_LAST_UTC_TIME_SET = 151;  // "Last UTC Time Set %H:%M:%S"

}  // namespace

CString PreciseStatusText(const SYSTEMTIME& timeSet, const char* done, std::int64_t offsetNs) {
  COleDateTime timeOfDay;
  timeOfDay.SetDateTime(1899, 12, 30, timeSet.wHour, timeSet.wMinute, timeSet.wSecond);
  // Rounded to the millisecond shown, away from zero at the half.
  const std::int64_t magnitudeMs = ((offsetNs < 0 ? -offsetNs : offsetNs) + 500'000) / 1'000'000;
  CString tail;
  tail.Format(".%03u (%s %c%lld.%03lld s)", unsigned{timeSet.wMilliseconds}, done,
              offsetNs < 0 ? '-' : '+', static_cast<long long>(magnitudeMs / 1000),
              static_cast<long long>(magnitudeMs % 1000));
  return timeOfDay.Format(IDS_LAST_UTC_TIME_SET) + tail;
}

bool SyncClockPrecisely(CCommPort& commPort, const CString& port, CString& status,
                        PreciseOutcome* outcome, std::string* kind) {
  PreciseReading reading;
  ReceiverNotes notes;
  return ReadAnyClockPrecisely(commPort, port, reading, status, &notes, kind) &&
         SetClockFromReading(reading, status, &notes, outcome);
}

bool MoveClockByReading(const PreciseReading& reading, bool slew, CString& status, const ReceiverNotes* notes,
                        SYSTEMTIME* timeSet) {
  // The offset holds from the reading on: it is applied to the clock as it
  // reads when it is moved, never to the time the reading was for.
  SYSTEMTIME moved{};
  const BOOL done = slew ? SlewSystemTime(reading.offsetNs, &moved) : StepSystemTime(reading.offsetNs, &moved);
  if (!done) {
    status = "SetSystemTime() failed.\n";
    return false;
  }
  SendMessageA(HWND_BROADCAST, WM_TIMECHANGE, 0, 0);
  status = PreciseStatusText(moved, slew ? "slewed" : "stepped", reading.offsetNs);
  if (notes != nullptr) status += ReceiverSuffix(*notes);
  if (timeSet != nullptr) *timeSet = moved;
  return true;
}

bool SetClockFromReading(const PreciseReading& reading, CString& status, const ReceiverNotes* notes,
                         PreciseOutcome* outcome) {
  const bool slew = reading.offsetNs > -kStepThresholdNs && reading.offsetNs < kStepThresholdNs;
  if (outcome) *outcome = PreciseOutcome{true, reading, slew};
  return MoveClockByReading(reading, slew, status, notes);
}
