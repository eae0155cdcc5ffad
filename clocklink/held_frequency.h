// The kernel's frequency for the clock, kept across restarts: the kernel
// forgets it at boot, and the clock would run free until the hold had learnt
// it again from readings hours apart. Kept beside the history, as chrony keeps
// its drift file, with the machine and the boot that stored it, so that it is
// put back once, by the first run after a restart, on the machine that learnt it.
#pragma once

#include <optional>
#include <string>

namespace heldfrequency {

// Which machine this is, and which of its boots: /etc/machine-id and the
// kernel's boot_id. Either is empty when the system will not say.
struct MachineIds {
  std::string machine;
  std::string boot;
};
MachineIds CurrentMachineIds();

// "frequency" in the folder of the history (history::Store::DefaultPath()):
// the user's state folder, or the unit's.
std::string HeldFrequencyPath();

// Stores `ppm` (positive: the clock runs faster) with `ids`, replacing the
// file whole (a crash leaves the old one or the new one, never a part); its
// folder made when missing, private to the user. False, with the cause in
// `problem` when given, when the value is not one the kernel takes (finite,
// within 500 ppm either side) or the file could not be written.
bool SaveHeldFrequency(const std::string& path, double ppm, const MachineIds& ids, std::string* problem);

// The frequency to put back at a run: one stored by this machine in an
// earlier boot. Nothing when the file is missing or damaged, came from
// another machine (a copied home or disk image), is this boot's own (already
// put back, or set since), or when `ids` say nothing. Once it is put back,
// storing it with this boot's ids (SaveHeldFrequency) makes this answer
// nothing until the next restart: it is put back once.
std::optional<double> FrequencyToRestore(const std::string& path, const MachineIds& ids);

}  // namespace heldfrequency
