#include "clocklink/receiver_reading.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "clocklink/clock_source.h"
#include "clocklink/time_point.h"

bool ReadAnyClockPrecisely(CCommPort& commPort, const CString& port, PreciseReading& reading,
                           CString& status, ReceiverNotes* notes, std::string* kind) {
  ReceiverNotes unused;
  if (notes != nullptr) *notes = ReceiverNotes{};
  const SourceRequest request;  // kPreciseBursts seconds
  const std::unique_ptr<ClockSource> source = OpenSource(commPort, port, request, status);
  if (kind != nullptr) *kind = RecordedKind(source.get(), port);
  return source != nullptr && source->Read(request, reading, notes != nullptr ? *notes : unused, status);
}

void TakeReceiverReading(const nmea::ReceiverReading& got, PreciseReading& reading, ReceiverNotes& notes) {
  constexpr std::int64_t kNsPerMs = 1'000'000;
  reading = PreciseReading{};
  reading.systemTime = got.systemTime;
  reading.offsetNs = got.offsetNs;
  reading.uncertaintyNs = got.uncertaintyNs;
  // The millisecond the moment lies in, before 1970 too.
  const std::int64_t ms = got.utcNs >= 0 ? got.utcNs / kNsPerMs : -((-got.utcNs + kNsPerMs - 1) / kNsPerMs);
  reading.clockTime = FromTimePoint(TimePoint{std::chrono::milliseconds{ms}});
  reading.polls = got.bursts;
  reading.goodPolls = got.goodBursts;
  notes.rolloverSteps = got.rolloverSteps;
  notes.pulsed = got.pulsed;
  notes.droppedBursts = got.droppedBursts;
  notes.pulseDisagreed = got.pulseDisagreed;
}

CString RolloverSuffix(const ReceiverNotes& notes) {
  CString text;
  if (notes.rolloverSteps > 0) text.Format(" (receiver's date corrected by %d weeks)", notes.rolloverSteps * 1024);
  // Said beside a time set from the sentences alone, so that a wrong delay
  // or a pulse wired to the wrong line is found.
  if (notes.pulseDisagreed) text += " (the pulse per second disagrees with the receiver's sentences: not used)";
  return text;
}

CString ReceiverSuffix(const ReceiverNotes& notes) {
  CString text = RolloverSuffix(notes);
  if (notes.droppedBursts > 0) {
    CString dropped;
    dropped.Format(" (%d disagreeing burst%s dropped)", notes.droppedBursts, notes.droppedBursts == 1 ? "" : "s");
    text += dropped;
  }
  if (notes.delayUncalibrated) text += (" (" + CalibrationNote(notes) + ")").c_str();
  return text;
}

std::string CalibrationNote(const ReceiverNotes& notes) {
  if (!notes.delayUncalibrated) return {};
  // How, too: the note is where a person first learns that it can be done.
  return "receiver's delay not calibrated: calibrate it (Calibrate Receiver..., or horalink-sync "
         "--calibrate) to narrow the bound";
}
