#include "clocklink/held_frequency.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>
#include <system_error>

#include "history/store.h"
#include "win32/atomic_file.h"

namespace heldfrequency {
namespace {

namespace files = platform::files;

constexpr const char* kHeader = "# horalink: the kernel's frequency held for this computer's clock";
// The kernel's own limit either side, which no stored value may pass.
constexpr double kMaxPpm = 500.0;

bool Takeable(double ppm) { return std::isfinite(ppm) && std::fabs(ppm) <= kMaxPpm; }

// An id as the system writes it (hex digits, a UUID's dashes): nothing that
// could end a line or a field of the file.
bool IsId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The first line of a small system file, without its line feed; empty when it
// cannot be read or is no id.
std::string IdIn(const std::string& path) {
  files::FileText file;
  if (files::ReadText(path, file) != 0 || !file.exists) return {};
  std::string line = file.text.substr(0, file.text.find('\n'));
  return IsId(line) ? line : std::string();
}

struct Stored {
  double ppm = 0;
  MachineIds ids;
};

// The whole file, or nothing: its header, then each of the three fields once,
// and the line feed that ends the last (a file cut short lacks it).
std::optional<Stored> Parse(const std::string& text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  Stored stored;
  bool ppm = false, machine = false, boot = false;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string_view key(line.data(), space);
    const std::string_view value(line.data() + space + 1, line.size() - space - 1);
    if (key == "ppm" && !ppm) {
      // A sign always: the form this file is written in, and no other.
      if (value.empty() || (value.front() != '+' && value.front() != '-')) return std::nullopt;
      const std::string_view digits = value.substr(value.front() == '+' ? 1 : 0);
      double parsed = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed,
                                                std::chars_format::fixed);
      if (error != std::errc{} || end != digits.data() + digits.size() || !Takeable(parsed)) return std::nullopt;
      stored.ppm = parsed;
      ppm = true;
    } else if (key == "machine" && !machine && IsId(value)) {
      stored.ids.machine = value;
      machine = true;
    } else if (key == "boot" && !boot && IsId(value)) {
      stored.ids.boot = value;
      boot = true;
    } else {
      return std::nullopt;
    }
  }
  if (!ppm || !machine || !boot) return std::nullopt;
  return stored;
}

std::string Problem(const std::string& path, int err) {
  return "the held frequency was not kept in " + path + ": " + std::strerror(err);
}

}  // namespace

MachineIds CurrentMachineIds() {
  return {IdIn("/etc/machine-id"), IdIn("/proc/sys/kernel/random/boot_id")};
}

std::string HeldFrequencyPath() {
  return files::DirectoryOf(history::Store::DefaultPath()) + "/frequency";
}

bool SaveHeldFrequency(const std::string& path, double ppm, const MachineIds& ids, std::string* problem) {
  auto fail = [&](const std::string& text) {
    if (problem != nullptr) *problem = text;
    return false;
  };
  if (!Takeable(ppm)) return fail("the held frequency was not kept: it is beyond 500 ppm either side");
  if (!IsId(ids.machine) || !IsId(ids.boot)) {
    // Without them it could never be known to be this machine's: not worth keeping.
    return fail("the held frequency was not kept: this computer's machine or boot id is unknown");
  }
  if (const int err = files::MakeDirectories(files::DirectoryOf(path), 0700)) return fail(Problem(path, err));
  files::ExclusiveLock lock;
  if (const int err = lock.Acquire(path)) return fail(Problem(path, err));
  files::FileText old;
  if (const int err = files::ReadText(path, old)) return fail(Problem(path, err));
  char value[32];
  std::snprintf(value, sizeof value, "%+.3f", ppm);
  // -0.0004 is written "+0.000" or "-0.000": both read back as no frequency at all.
  const std::string text = std::string(kHeader) + "\nppm " + value + "\nmachine " + ids.machine + "\nboot " +
                           ids.boot + "\n";
  if (const int err = files::ReplaceText(path, text, old)) return fail(Problem(path, err));
  return true;
}

std::optional<double> FrequencyToRestore(const std::string& path, const MachineIds& ids) {
  if (!IsId(ids.machine) || !IsId(ids.boot)) return std::nullopt;
  files::FileText file;
  if (files::ReadText(path, file) != 0 || !file.exists) return std::nullopt;
  const std::optional<Stored> stored = Parse(file.text);
  if (!stored || stored->ids.machine != ids.machine || stored->ids.boot == ids.boot) return std::nullopt;
  return stored->ppm;
}

}  // namespace heldfrequency
