// What a rewritten file keeps of the one it replaces, for both writers that
// replace files whole: the profile and the report of a failed port. Its
// permission bits and owner stay; set-user-ID, set-group-ID and sticky never do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>

#include "temp_dir.h"
#include "win32/log_file.h"
#include "win32/profile.h"

namespace {

struct Writer {
  const char* label;
  bool (*rewrite)(const std::string& path);
};

bool RewriteProfile(const std::string& path) { return WritePrivateProfileStringA("A", "x", "new", path.c_str()); }

bool RewriteReport(const std::string& path) {
  platform::LogFile log(path.c_str());
  log.Stream() << "CreateFile\n";
  return log.IsOpen();
}

void PrintTo(const Writer& w, std::ostream* os) { *os << w.label; }

constexpr Writer kWriters[] = {{"Profile", RewriteProfile}, {"Report", RewriteReport}};

struct ModeCase {
  mode_t before;
  mode_t after;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << std::oct << c.before; }

constexpr ModeCase kModes[] = {
    {0640, 0640},  {0604, 0604},  {04755, 0755}, {02775, 0775},
    {06640, 0640}, {01644, 0644}, {07777, 0777},
};

// A file of `mode` and owner, as if someone had left it so; the writer then
// replaces it and the new file's status is returned.
struct stat Rewritten(const Writer& writer, const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
  std::ofstream(path) << "[A]\nx=old\n";
  struct stat after {};
  EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);  // after chown, which may clear set-ID bits
  struct stat before {};
  EXPECT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 07777, mode) << "the starting file";
  EXPECT_TRUE(writer.rewrite(path));
  EXPECT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced: written in place";
  return after;
}

class ReplacedFileMode : public ::testing::TestWithParam<std::tuple<Writer, ModeCase>> {};

TEST_P(ReplacedFileMode, KeepsThePermissionBitsOnly) {
  const auto& [writer, c] = GetParam();
  TempDir dir;
  const struct stat after = Rewritten(writer, dir.File("horalink.INI"), c.before, ::geteuid(), ::getegid());
  EXPECT_EQ(after.st_mode & 07777, c.after);
  EXPECT_EQ(after.st_uid, ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacedFileMode, ::testing::Combine(::testing::ValuesIn(kWriters),
                                                                     ::testing::ValuesIn(kModes)),
                         [](const ::testing::TestParamInfo<std::tuple<Writer, ModeCase>>& c) {
                           char mode[16];
                           std::snprintf(mode, sizeof mode, "%04o",
                                         static_cast<unsigned>(std::get<1>(c.param).before));
                           return std::string(std::get<0>(c.param).label) + "_Mode" + mode;
                         });

class ReplacedFileOwner : public ::testing::TestWithParam<Writer> {};

// Root rewriting another user's file leaves it that user's, as it was, but
// without the bits that would make it run with that user's rights.
TEST_P(ReplacedFileOwner, RootLeavesAUsersFileTheUsersWithoutSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to rewrite another user's file";
  TempDir dir;
  const struct stat after = Rewritten(GetParam(), dir.File("horalink.INI"), 06664, 65534, 65534);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
}

INSTANTIATE_TEST_SUITE_P(Writers, ReplacedFileOwner, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& c) { return std::string(c.param.label); });

// A new report of a failed port is the user's alone, whatever the umask and
// the folder it lands in (the current directory, often shared).
TEST(NewReport, IsPrivateToTheUser) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const mode_t old = ::umask(022);
  const bool written = RewriteReport(dir.File("commport_err.txt"));
  ::umask(old);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("commport_err.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
