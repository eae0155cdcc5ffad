// One run of a program, as the history keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace history {

enum class Outcome {
  Set,     // the clock was stepped (the whole-second run, or a precise step)
  Slewed,  // the clock was slewed
  Read,    // the clock was read and nothing set (--query, --calibrate)
  Fed,     // a reading was handed to a time service (--feed)
  Failed,  // nothing came of the run; `cause` says why
};

std::string_view OutcomeName(Outcome outcome);  // "set", "slewed", "read", "fed", "failed"
std::optional<Outcome> OutcomeNamed(std::string_view name);

struct Record {
  std::int64_t timeMs = 0;  // UTC, milliseconds since 1970, when the run began
  std::string program;      // "horalink", "horalink-sync"
  std::string mode;         // "whole-second", "precise", "query", "calibrate", "feed"
  std::string port;
  std::string kind = "command";  // the kind of clock
  Outcome outcome = Outcome::Failed;
  // The GPS clock's time minus the computer's, positive when the computer is
  // behind, and the bound it lies within (offset +- bound).
  std::optional<double> offsetMs;
  std::optional<double> boundMs;
  std::optional<double> correctionMs;  // what the clock was moved by (a dry run's was not)
  std::string cause;                   // a failure's, as the status shows it, on one line
  double durationMs = 0;
  bool dryRun = false;        // HORALINK_DRY_RUN: nothing was set
  bool otherService = false;  // another time service kept the clock during the run
  // The kernel's frequency correction once the run was over (ppm, positive:
  // the computer's clock made to run faster); none when it was not known.
  std::optional<double> freqPpm;

  bool operator==(const Record&) const = default;
};

// A run under way: it takes the time the run began, and the duration when it
// ends. Cheap: no file is touched.
class RunStamp {
 public:
  RunStamp(std::string program, std::string mode, std::string port, std::string kind = "command");
  // The record as it stands now: outcome and figures still to fill in. The
  // cause is cut to its first line; the dry-run flag comes from the environment.
  Record Finish(Outcome outcome, std::string_view cause = {}) const;
  // The kind of clock, once the run has found it.
  void SetKind(std::string kind) { m_record.kind = std::move(kind); }

 private:
  Record m_record;
  std::int64_t m_startNs;
};

// Milliseconds since 1970 (UTC) on the computer's clock now.
std::int64_t NowMs();

// The cause of a failure on one line, without its line feed.
std::string OneLine(std::string_view text);

}  // namespace history
