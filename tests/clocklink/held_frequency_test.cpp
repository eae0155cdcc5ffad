// The kernel's frequency kept across restarts: put back once, by the first
// run after a restart, on the machine that stored it, and never from a file
// that is damaged, cut short, or not a file at all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "clocklink/held_frequency.h"
#include "scoped.h"
#include "temp_dir.h"

namespace {

using heldfrequency::FrequencyToRestore;
using heldfrequency::MachineIds;
using heldfrequency::SaveHeldFrequency;

// Three boots of one computer: the machine id is shared and only the boot id differs. Saving under
// one of these and asking under another therefore stands for a restart, without anything being
// restarted.
const MachineIds kFirstBoot{"5f1c0e6a9b2d4c7e8f0a1b2c3d4e5f60", "0b1d6e2a-93c4-4f5e-8a7b-6c5d4e3f2a10"};
const MachineIds kSecondBoot{kFirstBoot.machine, "7a2e9c41-05b3-4d6f-9e8a-1b2c3d4e5f6a"};
const MachineIds kThirdBoot{kFirstBoot.machine, "c3d4e5f6-a7b8-49c0-8d1e-2f3a4b5c6d7e"};

// A file that cannot be opened reads as an empty string, because the stream iterator then equals
// the end iterator at once.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeldFrequencyTest : public ::testing::Test {
 protected:
  // Saved as a run would, failing the test when it cannot be.
  void Save(double ppm, const MachineIds& ids) {
    // A failed ASSERT_TRUE returns from this helper only: the test is marked as failed, but its
    // body still runs on after the call.
    std::string problem;
    ASSERT_TRUE(SaveHeldFrequency(path_, ppm, ids, &problem)) << problem;
  }

  TempDir dir_;
  // Initialised from dir_, so it must stay declared after it. Neither folder of the path exists at
  // first: saving has to create them, and a test that writes the file itself must make them
  // beforehand.
  std::string path_ = dir_.File("state/horalink/frequency");
};

TEST_F(HeldFrequencyTest, IsPutBackOnceAfterEachRestart) {
  Save(-20.301, kFirstBoot);
  EXPECT_EQ(FrequencyToRestore(path_, kFirstBoot), std::nullopt) << "the kernel holds it this boot";
  // Exact equality is meant: the file keeps three decimals, and reading "-20.301" back yields the
  // same double as the literal here.
  ASSERT_EQ(FrequencyToRestore(path_, kSecondBoot), -20.301);
  // Put back, and stored as this boot's: not again until the next restart.
  Save(-20.301, kSecondBoot);
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), std::nullopt);
  EXPECT_EQ(FrequencyToRestore(path_, kThirdBoot), -20.301);
}

TEST_F(HeldFrequencyTest, TheLatestStoredIsTheOnePutBack) {
  // Both saves carry the same boot id, so a later value from the same boot must replace the
  // earlier one.
  Save(12.5, kFirstBoot);
  Save(13.125, kFirstBoot);
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), 13.125);
}

TEST_F(HeldFrequencyTest, AnotherMachineNeverTakesIt) {
  // The query below changes the boot id as well, as a real restart would, so only the foreign
  // machine id can be the reason for getting nothing.
  Save(20.0, kFirstBoot);
  // A copied home folder or disk image, booted elsewhere.
  EXPECT_EQ(FrequencyToRestore(path_, MachineIds{"0123456789abcdef0123456789abcdef", kSecondBoot.boot}),
            std::nullopt);
}

TEST_F(HeldFrequencyTest, NothingIsPutBackWhenTheSystemWillNotSayWhichMachineOrBootThisIs) {
  Save(20.0, kFirstBoot);
  EXPECT_EQ(FrequencyToRestore(path_, MachineIds{"", kSecondBoot.boot}), std::nullopt);
  EXPECT_EQ(FrequencyToRestore(path_, MachineIds{kFirstBoot.machine, ""}), std::nullopt);
  std::string problem;
  // Saved to a path of its own, since path_ already holds a good file; the check that ends this
  // test then shows that neither refused save created anything.
  EXPECT_FALSE(SaveHeldFrequency(dir_.File("other"), 20.0, MachineIds{kFirstBoot.machine, ""}, &problem));
  EXPECT_EQ(problem, "the held frequency was not kept: this computer's machine or boot id is unknown");
  // An id that would break the file's lines is no id.
  EXPECT_FALSE(SaveHeldFrequency(dir_.File("other"), 20.0, MachineIds{"abc\nppm +400.000", "x"}, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("other")));
}

TEST_F(HeldFrequencyTest, AMissingFileGivesNothing) {
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), std::nullopt);
}

TEST_F(HeldFrequencyTest, IsAFileOfItsOwnUserInAPrivateFolderReplacedWhole) {
  Save(20.0, kFirstBoot);
  struct stat info{};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // Only the bits for group and others must be clear here, whereas the folder's mode is compared
  // whole, with 0700.
  EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << (info.st_mode & 0777);
  ASSERT_EQ(::stat(dir_.File("state/horalink").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Value and boot both differ from the first save, so the full-text comparison would reveal any
  // line left over from it.
  Save(-3.125, kSecondBoot);
  EXPECT_EQ(ReadText(path_),
            "# horalink: the kernel's frequency held for this computer's clock\n"
            "ppm -3.125\n"
            "machine 5f1c0e6a9b2d4c7e8f0a1b2c3d4e5f60\n"
            "boot 7a2e9c41-05b3-4d6f-9e8a-1b2c3d4e5f6a\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("state/horalink")),
                          std::filesystem::directory_iterator()),
            1)
      << "a temporary file or lock left beside it";
}

TEST_F(HeldFrequencyTest, OnlyWhatTheKernelTakesIsStored) {
  // 500.001 is the first step past the limit at the file's three decimals. NaN compares false with
  // every number, so a test for "above 500 or below -500" alone would let it through.
  for (const double ppm : {500.001, -600.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    std::string problem;
    EXPECT_FALSE(SaveHeldFrequency(path_, ppm, kFirstBoot, &problem)) << ppm;
    EXPECT_EQ(problem, "the held frequency was not kept: it is beyond 500 ppm either side");
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A run never fails for it: a path it cannot write says why.
TEST_F(HeldFrequencyTest, APathThatCannotBeWrittenSaysWhy) {
  std::filesystem::create_directories(path_);
  std::string problem;
  EXPECT_FALSE(SaveHeldFrequency(path_, 20.0, kFirstBoot, &problem));
  EXPECT_EQ(problem, "the held frequency was not kept in " + path_ + ": Permission denied");
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), std::nullopt);
}

// The text is a std::string because the "Binary" case starts with a zero byte, which would end a
// plain C string at once.
struct DamagedCase {
  const char* label;
  std::string text;
};

class HeldFrequencyDamaged : public HeldFrequencyTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(HeldFrequencyDamaged, GivesNothing) {
  // Without these folders the write below would fail silently, and each case would pass merely
  // because the file is missing.
  std::filesystem::create_directories(dir_.File("state/horalink"));
  std::ofstream(path_) << GetParam().text;
  // The ids in kIds are the first boot's on the same machine, so an undamaged text would give its
  // value here; only the damage can explain getting nothing.
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), std::nullopt);
}

// This header, one signed ppm line and kIds, in that order, make up a well-formed file, from which
// the cases below depart.
const std::string kHeader = "# horalink: the kernel's frequency held for this computer's clock\n";
const std::string kIds = "machine 5f1c0e6a9b2d4c7e8f0a1b2c3d4e5f60\nboot 0b1d6e2a-93c4-4f5e-8a7b-6c5d4e3f2a10\n";

// Some cases hold a number that a lenient parser would accept: "+2e1" is 20 and "20.000" lacks
// only its sign, yet the form alone rules them out. "+500.001" is well formed but beyond the limit
// that saving also applies.
INSTANTIATE_TEST_SUITE_P(
    Texts, HeldFrequencyDamaged,
    ::testing::Values(DamagedCase{"Empty", ""}, DamagedCase{"NoHeader", "ppm +20.000\n" + kIds},
                      DamagedCase{"OtherHeader", "# drift\nppm +20.000\n" + kIds},
                      DamagedCase{"NoPpm", kHeader + kIds},
                      DamagedCase{"NoMachine", kHeader + "ppm +20.000\nboot 0b1d6e2a\n"},
                      DamagedCase{"NoBoot", kHeader + "ppm +20.000\nmachine 5f1c0e6a9b2d4c7e8f0a1b2c3d4e5f60\n"},
                      DamagedCase{"TwoPpms", kHeader + "ppm +20.000\nppm +30.000\n" + kIds},
                      DamagedCase{"Unsigned", kHeader + "ppm 20.000\n" + kIds},
                      DamagedCase{"NotANumber", kHeader + "ppm +nan\n" + kIds},
                      DamagedCase{"Exponent", kHeader + "ppm +2e1\n" + kIds},
                      DamagedCase{"TrailingText", kHeader + "ppm +20.000x\n" + kIds},
                      DamagedCase{"BeyondTheKernel", kHeader + "ppm +500.001\n" + kIds},
                      DamagedCase{"UnknownField", kHeader + "ppm +20.000\n" + kIds + "tick 10000\n"},
                      DamagedCase{"BlankLine", kHeader + "ppm +20.000\n\n" + kIds},
                      DamagedCase{"CarriageReturns", kHeader + "ppm +20.000\r\n" + kIds},
                      DamagedCase{"Binary", std::string("\0\xff\x01ppm", 6)}),
    [](const auto& c) { return std::string(c.param.label); });

// A file cut short at any byte (a disk full, a copy stopped) is never read
// as another value or another boot's.
TEST_F(HeldFrequencyTest, AFileCutShortAnywhereGivesNothing) {
  // Cuts of this value leave believable numbers, such as -123.4 or -12, and a cut inside the boot
  // id leaves one that differs from the second boot's, as after a restart. Even the longest cut,
  // which loses just the final line feed, must give nothing.
  Save(-123.456, kFirstBoot);
  const std::string whole = ReadText(path_);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    std::ofstream(path_, std::ios::trunc) << whole.substr(0, size);
    EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), std::nullopt) << size << ": " << whole.substr(0, size);
  }
  // The counter-check: the same text written back whole gives the value, so the refusals above
  // came from the cuts.
  std::ofstream(path_, std::ios::trunc) << whole;
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), -123.456);
}

TEST_F(HeldFrequencyTest, AFolderOrAFifoInItsPlaceGivesNothing) {
  std::filesystem::create_directories(path_);
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), std::nullopt);
  // The folder is empty, so a plain remove suffices; its parent stays for the FIFO to be made in.
  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // A blocking open of a FIFO for reading waits until a writer appears, so a mistake here would
  // show as a hanging test, not as a failed one.
  EXPECT_EQ(FrequencyToRestore(path_, kSecondBoot), std::nullopt) << "and never waits for a writer";
}

TEST(HeldFrequencyPath, IsBesideTheHistory) {
  {
    const ScopedEnv state("STATE_DIRECTORY", nullptr);
    const ScopedEnv xdg("XDG_STATE_HOME", "/home/ann/.state");
    EXPECT_EQ(heldfrequency::HeldFrequencyPath(), "/home/ann/.state/horalink/frequency");
  }
  const ScopedEnv unit("STATE_DIRECTORY", "/var/lib/horalink-sync");
  // The service's state directory takes the file directly, while XDG_STATE_HOME gets a "horalink"
  // folder in between.
  EXPECT_EQ(heldfrequency::HeldFrequencyPath(), "/var/lib/horalink-sync/frequency");
}

TEST(MachineIds, AreTheSystemsOwn) {
  // The expected ids come from the running system, less the line feed that ends each file. Where a
  // file cannot be read, the id must be empty, which counts as unknown when saving or restoring.
  std::string boot = ReadText("/proc/sys/kernel/random/boot_id");
  if (!boot.empty() && boot.back() == '\n') boot.pop_back();
  EXPECT_EQ(heldfrequency::CurrentMachineIds().boot, boot);
  std::string machine = ReadText("/etc/machine-id");
  if (!machine.empty() && machine.back() == '\n') machine.pop_back();
  EXPECT_EQ(heldfrequency::CurrentMachineIds().machine, machine);
}

}  // namespace
