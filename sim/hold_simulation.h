// Runs of the precise setting against the computer's clock of
// computer_clock.h, in virtual time, with the hold decided by the history's
// own estimate (history/frequency.h: the library the programs use, not a
// copy). Each run reads the offset with the error of its kind of reading,
// slews it (below 128 ms) or steps it (or what the estimate's line says the
// offset is, when asked), records what it did as the run records it, and
// then, holding, sets the kernel frequency the estimate calls for. Between runs the true offset is sampled, for its largest and its RMS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/frequency.h"
#include "history/record.h"
#include "sim/computer_clock.h"

namespace sim {

// How a kind of precise reading errs: a spread about the truth, and the
// bound the reading claims (no reading lies outside it).
struct ReadingErrors {
  const char* name;
  const char* kind;  // the record's kind of clock
  double spreadMs;   // standard deviation of the reading's error
  double boundMs;    // the bound each reading claims
};

enum class ReadingKind {
  CommandWhole,  // the command clock on a port that hands over whole lines (USB, pty, network)
  CommandUart,   // the command clock on a UART, paced at 9600 baud
  Nmea,          // an NMEA receiver's bursts, its delay calibrated
  Pps,           // an NMEA receiver with its pulse per second on carrier detect
};
const ReadingErrors& ErrorsOf(ReadingKind kind);

struct HoldScenario {
  ComputerClockModel clock;
  ReadingKind reading = ReadingKind::CommandWhole;
  double intervalS = 3600;  // between runs
  int runs = 168;
  bool hold = true;          // Hold=Auto (held when nothing else keeps the clock); false: Off
  bool dryRun = false;       // HORALINK_DRY_RUN: nothing is changed
  bool otherService = false; // another time service keeps the clock: never held
  // Holding, each run moves the clock by what the estimate's line says the
  // offset is, where that is known more closely than the reading's own
  // bound; else (and always without it) by the reading's offset.
  bool byLine = false;
  // Readings that are off by far more than they claim: run number and error.
  struct BadReading {
    int run;
    double errorMs;
  };
  std::vector<BadReading> badReadings;
  int fromRun = 3;         // the offset's figures count from once this many runs are over,
                           // the last one's slew included
  double sampleS = 10;     // how often the offset is sampled between runs
  std::size_t historyRecords = 1000;  // the most recent records the estimate is given
  std::uint64_t seed = 1;
};

struct SimulatedRun {
  double timeS = 0;
  double trueOffsetMs = 0;  // GPS minus computer as the run began
  history::Record record;   // as the run kept it
  history::FrequencyEstimate estimate;
  double heldBeforePpm = 0;   // the kernel frequency before the run and after it
  double heldAfterPpm = 0;
  double cancellingPpm = 0;   // the frequency that would cancel the clock's own rate now
  std::optional<double> wouldSetPpm;  // a dry run's "would set the clock's frequency to"
  double largestAfterMs = 0;  // the largest |offset| until the next run
};

struct HoldResult {
  std::vector<SimulatedRun> runs;
  std::vector<history::Record> records;
  // Of the true offset sampled between runs, from after scenario.fromRun runs.
  double maxOffsetMs = 0;
  double rmsOffsetMs = 0;
  // How many runs after a step of the clock's rate at `stepAtS` it took until
  // the frequency held cancels the new rate to within `withinPpm`; -1 when it
  // never did.
  int RunsToRecover(double stepAtS, double withinPpm) const;
};

HoldResult SimulateHold(const HoldScenario& scenario);

}  // namespace sim
