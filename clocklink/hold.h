// Holding the time between runs: after a precise run, the kernel's frequency
// is steered against the computer's clock's own drift, as measured from the
// history's precise readings of the same source (history/frequency.h). The
// frequency held is kept in a file beside the history, because the kernel
// forgets it at boot, and restored at the first run after one.
#pragma once

#include <optional>
#include <string>

#include "history/record.h"

namespace hold {

// [Clock] Hold: Auto (also: missing or anything else) or Off, which never
// touches the kernel's frequency.
enum class Mode { Auto, Off };
Mode HoldSetting();

struct Steered {
  // The kernel's frequency once the run was over, as far as it is known: the
  // one set, or the one left as it was.
  std::optional<double> heldPpm;
  // What a dry run would have set (the frequency the estimate calls for).
  std::optional<double> wouldSetPpm;
  bool changed = false;  // the kernel's frequency was set by this run
  std::string problem;   // why it could not be set or kept, for standard error
};

// After a run whose record is `current` (complete but for freqPpm, not yet in
// the history at `historyPath`): with Hold on, a precise reading of a clock,
// and no other time service keeping the clock, the frequency held moves as the
// estimate allows, and is kept for the next boot. A dry run changes nothing
// and names the frequency the estimate calls for on standard error.
Steered Steer(const history::Record& current, Mode mode, const std::string& historyPath);

// At a run's start: the frequency held in an earlier boot of this machine is
// set again, once, with Hold on and no other time service keeping the clock.
// Gives what went wrong, or nothing.
std::string RestoreAfterBoot(Mode mode, bool otherService);

// "holding +20.3 ppm", "would hold +20.3 ppm" (a dry run), or nothing to add.
std::string HoldingText(const Steered& steered);

// `status` with the hold's text added after it, on its line ("...; holding
// +20.3 ppm"), keeping a final line feed where there was one.
std::string WithHolding(const std::string& status, const Steered& steered);

}  // namespace hold
