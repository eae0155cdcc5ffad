/*
 * Steers the kernel's clock frequency after a precise run and puts it back after a reboot.
 * RestoreAfterBoot belongs at a run's start and Steer after its reading; they share no memory,
 * only the frequency file, which Steer writes and RestoreAfterBoot reads and restamps with the
 * current boot. Steer turns the history's recent records into an estimate and the estimate into a
 * new frequency. Its Steered result then passes through HoldingText and WithHolding to become part
 * of the status line.
 */
#include "clocklink/hold.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "clocklink/held_frequency.h"
#include "clocklink/profile_keys.h"
#include "framework/winapp.h"
#include "history/frequency.h"
#include "history/store.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/systime.h"

namespace hold {

namespace {

// Evidence older than this says little about the clock's drift today (the
// fit's window shrinks to what still lies on one line anyway), and reading it
// all would grow with the history.
constexpr std::int64_t kEvidenceSpanMs = 30LL * 86'400'000;

// Both optionals are tested before the bound is dereferenced. A bound exactly equal to
// kPreciseBoundMs still counts as precise.
bool PreciseSet(const history::Record& r) {
  return (r.outcome == history::Outcome::Set || r.outcome == history::Outcome::Slewed) && r.offsetMs &&
         r.boundMs && *r.boundMs <= history::kPreciseBoundMs;
}

std::string SystemText(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer through the cast
  // argument. That buffer is copied and then released with LocalFree; if none came back, code 5
  // reads "error 5".
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = text != nullptr ? text : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace

Mode HoldSetting() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pszProfileName == nullptr) return Mode::Auto;
  const CString value = app->GetProfileString(keys::kClock, keys::kHold, keys::kHoldAuto);
  // Only "Off", in any letter case, turns holding off; a misspelt value counts as Auto.
  return value.CompareNoCase(keys::kHoldOff) == 0 ? Mode::Off : Mode::Auto;
}

Steered Steer(const history::Record& current, Mode mode, const std::string& historyPath) {
  Steered steered;
  // Read before any check, so that each early return still reports the frequency in force.
  steered.heldPpm = platform::ReadClockFrequency();
  if (mode == Mode::Off || current.otherService || !PreciseSet(current) || !steered.heldPpm) return steered;

  std::string problems;
  // The window runs back 30 days from this run's own time, 2,592,000,000 ms, which is more than 32
  // bits hold.
  const std::vector<history::Record> records =
      history::ReadAll({historyPath}, current.timeMs - kEvidenceSpanMs, problems);
  // `current` is passed separately because it is not yet in the history that was just read.
  const history::FrequencyEstimate estimate =
      history::EstimateFrequency(records, history::Source{current.port, current.kind}, &current);
  if (estimate.state != history::FrequencyEstimate::State::Known) return steered;

  if (DryRunAsked()) {
    // The whole correction the estimate calls for, not a damped part of it:
    // what a user trying the program wants to see.
    const double wanted = history::CancellingFrequency(estimate);
    // The result is not checked: the wanted value goes into wouldSetPpm, while `changed` stays
    // false and heldPpm keeps the reading.
    SetSystemClockFrequency(wanted);
    steered.wouldSetPpm = wanted;
    return steered;
  }
  const std::optional<double> next = history::NextHeldFrequency(*steered.heldPpm, estimate);
  if (!next) return steered;
  if (!SetSystemClockFrequency(*next)) {
    steered.problem = "the clock's frequency could not be set: " + SystemText(GetLastError());
    return steered;
  }
  // Recorded before the save, so a failure to write the file still reports the frequency as
  // changed and held.
  steered.changed = true;
  steered.heldPpm = *next;
  std::string problem;
  if (!heldfrequency::SaveHeldFrequency(heldfrequency::HeldFrequencyPath(), *next,
                                        heldfrequency::CurrentMachineIds(), &problem))
    steered.problem = "the frequency held could not be kept for the next boot: " + problem;
  return steered;
}

std::string RestoreAfterBoot(Mode mode, bool otherService) {
  if (mode == Mode::Off || otherService || DryRunAsked()) return {};
  const std::string path = heldfrequency::HeldFrequencyPath();
  const heldfrequency::MachineIds ids = heldfrequency::CurrentMachineIds();
  const std::optional<double> stored = heldfrequency::FrequencyToRestore(path, ids);
  if (!stored) return {};
  // Set first and saved afterwards: if setting fails, the file keeps the earlier boot's id and a
  // later run can try again.
  if (!SetSystemClockFrequency(*stored))
    return "the frequency held before the boot could not be set again: " + SystemText(GetLastError());
  std::string problem;
  // Kept again under this boot's name: restored once only.
  if (!heldfrequency::SaveHeldFrequency(path, *stored, ids, &problem))
    return "the frequency held could not be kept for the next boot: " + problem;
  return {};
}

std::string HoldingText(const Steered& steered) {
  char text[48];
  if (steered.wouldSetPpm) {
    std::snprintf(text, sizeof text, "would hold %+.1f ppm", *steered.wouldSetPpm);
    return text;
  }
  // Anything under 0.05 would round to 0.0 in the text, so 0.04 ppm adds nothing.
  if (!steered.heldPpm || std::fabs(*steered.heldPpm) < 0.05) return {};
  std::snprintf(text, sizeof text, "holding %+.1f ppm", *steered.heldPpm);
  return text;
}

std::string WithHolding(const std::string& status, const Steered& steered) {
  const std::string holding = HoldingText(steered);
  if (holding.empty()) return status;
  std::string text = status;
  // The line feed is taken off and put back so the addition stays on the same line: "Set\n"
  // becomes "Set; holding +20.3 ppm\n".
  const bool endsLine = !text.empty() && text.back() == '\n';
  if (endsLine) text.pop_back();
  text += "; " + holding;
  if (endsLine) text += '\n';
  return text;
}

}  // namespace hold
