// The profile's lock: its holder removes the sidecar lock file as it lets go,
// so none is left beside the profile, and writers that meet at the lock still
// take turns (each finds its own key in the file at the end).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "win32/profile.h"

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(ProfileLock, NoLockFileIsLeftBesideTheProfile) {
  TempDir dir;
  const std::string path = dir.File("horalink.INI");
  ASSERT_TRUE(WritePrivateProfileStringA("Update", "Frequency", "60", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Update", "Frequency", "61", path.c_str()));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"horalink.INI"});
}

TEST(ProfileLock, WritersMeetingAtTheLockLoseNothing) {
  TempDir dir;
  const std::string path = dir.File("horalink.INI");
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&path, w] {
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
        WritePrivateProfileStringA("Keys", key.c_str(), "1", path.c_str());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  int missing = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      char value[8] = {};
      GetPrivateProfileStringA("Keys", key.c_str(), "", value, sizeof value, path.c_str());
      if (std::string(value) != "1") ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "a writer's change was lost";
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"horalink.INI"});
}

}  // namespace
