#include "clocklink/run_record.h"

#include "clocklink/advice.h"

namespace runrecord {

namespace {

using history::Outcome;
using history::Record;

void SetReading(Record& record, const PreciseReading& reading) {
  record.offsetMs = static_cast<double>(reading.offsetNs) / 1e6;
  record.boundMs = static_cast<double>(reading.uncertaintyNs) / 1e6;
}

// A failure's cause: the run's own text, and what to do about it beside it.
// The record names its port already: the advice does not, so that the same
// failure on two ports is counted as one cause.
Record Finish(const history::RunStamp& stamp, Outcome outcome, std::string_view status) {
  Record record = stamp.Finish(outcome, status);
  if (outcome == Outcome::Failed) record.cause = history::OneLine(advice::WithAdvice(status, {}));
  return record;
}

}  // namespace

Record WholeSecond(const history::RunStamp& stamp, bool set, const CString& status,
                   const ClockReading& reading, bool otherService) {
  Record record = Finish(stamp, set ? Outcome::Set : Outcome::Failed, set ? "" : status.GetString());
  if (set) {
    record.offsetMs = static_cast<double>(reading.offsetMs);
    record.boundMs = kWholeSecondBoundMs;
    record.correctionMs = record.offsetMs;
  }
  record.otherService = otherService;
  return record;
}

Record Query(const history::RunStamp& stamp, bool read, const CString& status,
             const ClockQuery& query, bool otherService) {
  Record record = Finish(stamp, read ? Outcome::Read : Outcome::Failed, read ? "" : status.GetString());
  if (read) {
    record.offsetMs = static_cast<double>(query.offsetNs) / 1e6;
    record.boundMs = static_cast<double>(query.boundNs) / 1e6;
  }
  record.otherService = otherService;
  return record;
}

Record Precise(const history::RunStamp& stamp, bool set, const CString& status,
               const PreciseOutcome& outcome, bool otherService) {
  const Outcome what = !set ? Outcome::Failed : outcome.slewed ? Outcome::Slewed : Outcome::Set;
  Record record = Finish(stamp, what, set ? "" : status.GetString());
  // A reading whose setting was refused still tells how far off the clock was.
  if (outcome.haveReading) SetReading(record, outcome.reading);
  if (set) record.correctionMs = record.offsetMs;
  record.otherService = otherService;
  return record;
}

Record Fed(const history::RunStamp& stamp, bool fed, const std::string& cause,
           const PreciseReading* reading) {
  Record record = Finish(stamp, fed ? Outcome::Fed : Outcome::Failed, fed ? "" : cause);
  if (reading) SetReading(record, *reading);
  return record;
}

}  // namespace runrecord
