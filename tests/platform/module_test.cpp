// The program's own path, as the application's names are formed from it.
#include "win32/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "win32/error.h"

namespace {

// readlink writes no terminator, so the text is built from the returned length; a failure gives an
// empty string.
std::string OwnPath() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(ModuleFileName, IsThisProgramsPath) {
  const std::string expected = OwnPath();
  ASSERT_FALSE(expected.empty());
  char buffer[4096];
  // The returned length leaves out the terminator.
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(buffer), expected);
}

// A cut path says so: the buffer's whole size, and the error.
TEST(ModuleFileName, IsCutToTheBufferAndSaysSo) {
  const std::string expected = OwnPath();
  ASSERT_GT(expected.size(), 5u);
  // Six bytes hold five characters and the terminator. Filling them first makes a missing
  // terminator show.
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer), expected.substr(0, 5));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // One byte less would cut the path. The error is set to ERROR_SUCCESS first, because a full
  // answer must leave it alone.
  std::string exact(expected.size() + 1, 'x');  // the path and its terminator, just
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetModuleFileNameA(nullptr, exact.data(), static_cast<DWORD>(exact.size())), expected.size());
  EXPECT_EQ(std::string(exact.c_str()), expected);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 0), 0u);
}

TEST(ModuleFileName, OtherModulesAreUnknown) {
  char buffer[64];
  // Null stands for the program itself and is answered; this handle gives length 0 and
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HANDLE>(0x1000), buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
