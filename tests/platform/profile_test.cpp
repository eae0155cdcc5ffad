// The private-profile functions: the platform's reading and editing rules, and
// files that survive concurrent writers, crashes and refused writes.
#include "win32/profile.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "win32/atomic_file.h"
#include "win32/error.h"
#include "temp_dir.h"
#include "scoped.h"

namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, so the checks below can tell \r\n from \n. A file that cannot be
// opened gives empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unnamed stream is closed at the end of the statement, so the text is in the file before the
// next call reads it. Earlier content is replaced.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every read through here also checks that the returned count is the length of the text without
// its terminator.
std::string GetString(const char* section, const char* key, const char* def, const std::string& file) {
  char buffer[4096];
  const DWORD n = GetPrivateProfileStringA(section, key, def, buffer, sizeof buffer, file.c_str());
  EXPECT_EQ(n, std::string(buffer).size());
  return buffer;
}

// Gives full paths, but compares only the file name. An empty prefix matches everything, which
// lists the whole folder.
std::vector<std::string> Leftovers(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().string());
  return found;
}

// -1 covers both a failed wait and a child ended by a signal; no exit code can equal it, as those
// run from 0 to 255.
int WaitForExitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child that has given up root for "nobody"; its exit code.
template <class Body>
int AsNobody(Body body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The groups go before the user: once the user id is given up, the process may no longer
    // change them. If the caller is not root, the body runs under its own user id.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    ::_exit(body());
  }
  return WaitForExitCode(pid);
}

// lstat looks at a link itself and not at its target, so the type bits reveal a link that was
// replaced. A missing file gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// One file that holds every reading rule at once.
constexpr const char* kReadLines[] = {
    "; a comment before any section",
    "Orphan=before any section",
    "[Communication]",
    "  CommPort =  COM3 \t",
    "Mode=\tbaud=9600 parity=n  ",
    "CharDelay=15abc",
    "Spaces=  7",
    "Plus=+3",
    "Minus=-5",
    "Word=abc",
    "Empty=   ",
    "commport=COM9",
    "; Hidden=in a comment",
    "# Hashed=in a comment",
    "Bare line without an equals sign",
    "[ communication ]",
    "Extra=in a duplicate section",
    "[Update]",
    "Frequency=60",
};

std::string JoinLines(const char* eol) {
  std::string text;
  for (const char* line : kReadLines) text.append(line).append(eol);
  return text;
}

struct StringCase {
  const char* section;
  const char* key;
  const char* def;
  const char* expected;
};

// A null section or key gives the default here, not a list of names.
constexpr StringCase kStringCases[] = {
    {"Communication", "CommPort", "dflt", "COM3"},
    {"COMMUNICATION", "commPORT", "dflt", "COM3"},             // case-insensitive, first key wins
    {"Communication", "Mode", "dflt", "baud=9600 parity=n"},   // trimmed; "=" inside the value
    {"Communication", "Empty", "dflt", ""},                    // present but empty: not the default
    {"Communication", "Extra", "dflt", "dflt"},                // a duplicate section is never read
    {"Communication", "Hidden", "dflt", "dflt"},               // comments are no keys
    {"Communication", "# Hashed", "dflt", "dflt"},
    {"Communication", "Orphan", "dflt", "dflt"},               // keys before any section belong to none
    {"update", "frequency", "dflt", "60"},
    {"Update", "Missing", "dflt", "dflt"},
    {"Nowhere", "CommPort", nullptr, ""},                      // a null default reads as empty
    {nullptr, "CommPort", "dflt", "dflt"},
    {"Communication", nullptr, "dflt", "dflt"},
};

struct IntCase {
  const char* key;
  int def;
  // Unsigned, as the function returns it: Minus=-5 is expected as 4294967291.
  UINT expected;
};

constexpr IntCase kIntCases[] = {
    {"CharDelay", 99, 15u},                    // leading digits only
    {"Spaces", 99, 7u},
    {"Plus", 99, 3u},
    {"Minus", 99, static_cast<UINT>(-5)},
    {"Word", 99, 0u},                          // present but no digits
    {"Empty", 42, 42u},                        // empty value: the default
    {"Missing", 42, 42u},
    {"Missing", -1, static_cast<UINT>(-1)},
};

TEST(Profile, ReadsFollowThePlatformRulesWithEitherLineEnd) {
  TempDir dir;
  const std::string file = dir.File("read.ini");
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
    WriteText(file, JoinLines(eol));
    for (const auto& c : kStringCases) {
      SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)"));
      EXPECT_EQ(GetString(c.section, c.key, c.def, file), c.expected);
    }
    for (const auto& c : kIntCases) {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(GetPrivateProfileIntA("Communication", c.key, c.def, file.c_str()), c.expected);
    }
  }
}

TEST(Profile, LongValuesAreCutToTheBuffer) {
  TempDir dir;
  const std::string file = dir.File("long.ini");
  const std::string value(5000, 'v');
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", value.c_str(), file.c_str()));

  // 4096 bytes hold 4095 characters and the terminator; the rest of the value is dropped and the
  // count says 4095.
  std::vector<char> buffer(4096, '#');
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer.data(), 4096, file.c_str()), 4095u);
  EXPECT_EQ(std::string(buffer.data()), value.substr(0, 4095));

  char tiny[4] = "xyz";
  // One byte has room for the terminator alone: nothing is copied, yet the old text must be ended.
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", tiny, 1, file.c_str()), 0u);
  EXPECT_EQ(tiny[0], '\0');
  // The call above cleared this byte; it needs a visible value again for the next check to mean
  // anything.
  tiny[0] = 'x';
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", tiny, 0, file.c_str()), 0u);
  EXPECT_EQ(tiny[0], 'x');  // a zero-sized buffer is never touched
}

// One edit of a file: its text before, the arguments of the write and the exact text after. A null
// value deletes the key; a null key deletes the whole section.
struct EditCase {
  const char* name;
  const char* before;  // null: no file yet
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// A replaced line keeps the key as the file spells it: writing Y with 20 over "y = 2" gives
// "y=20". A new key goes right after the section's last key, ahead of blank lines and comments, so
// w=9 lands above the comment that belongs to B. A file without a final line end gets one, then an
// empty line, before a new section. A new line takes the file's own line end, as y=2 does in the
// CRLF case.
constexpr EditCase kEditCases[] = {
    {"replace in place", "; top\n[A]\nx=1\n; note\ny = 2\n\n[B]\nz=3\n", "a", "Y", "20",
     "; top\n[A]\nx=1\n; note\ny=20\n\n[B]\nz=3\n"},
    {"new key after the last key", "; top\n[A]\nx=1\n; note\ny = 2\n\n; of B\n[B]\nz=3\n", "A", "w", "9",
     "; top\n[A]\nx=1\n; note\ny = 2\nw=9\n\n; of B\n[B]\nz=3\n"},
    {"new key in a section without keys", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
    {"new section at the end", "[A]\nx=1", "C", "k", "a b", "[A]\nx=1\n\n[C]\nk=a b\n"},
    {"new file", nullptr, "C", "k", "v", "[C]\nk=v\n"},
    {"first of duplicates changed", "[A]\nx=1\nX=2\n[a]\nx=3\n", "A", "x", "9", "[A]\nx=9\nX=2\n[a]\nx=3\n"},
    {"delete key", "[A]\nx=1\ny=2\n[B]\nx=3\n", "A", "X", nullptr, "[A]\ny=2\n[B]\nx=3\n"},
    {"delete section", "; c\n[A]\nx=1\n\n[B]\ny=2\n", "a", nullptr, nullptr, "; c\n[B]\ny=2\n"},
    {"CRLF kept", "[A]\r\nx=1\r\n; c\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n; c\r\n"},
    // Every line keeps its own end, and a value its CR: "x" still reads "1\r".
    {"line ends kept", "[A]\r\nx=1\r\r\ny=2\n", "A", "y", "3", "[A]\r\nx=1\r\r\ny=3\n"},
};

TEST(Profile, EditsKeepEveryOtherLine) {
  TempDir dir;
  for (const auto& c : kEditCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".ini");
    if (c.before) WriteText(file, c.before);
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(ReadText(file), c.after);
    // Deleting a section leaves no single key to read back. For a deleted key the default "gone"
    // shows that it is absent.
    if (c.key) {
      EXPECT_EQ(GetString(c.section, c.key, "gone", file), c.value ? c.value : "gone");
    }
  }
}

TEST(Profile, AMissingFileReadsAsEmptyAndDeletesDoNotCreateIt) {
  TempDir dir;
  const std::string file = dir.File("none.ini");
  EXPECT_EQ(GetString("A", "x", "dflt", file), "dflt");
  EXPECT_EQ(GetPrivateProfileIntA("A", "x", 7, file.c_str()), 7u);
  // Deleting what is not there counts as success, and must not leave an empty file behind.
  EXPECT_TRUE(WritePrivateProfileStringA("A", "x", nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, file.c_str()));
  EXPECT_FALSE(fs::exists(file));
}

TEST(Profile, RefusedWritesLeaveTheFileAlone) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Apart from the null section, each of these would change the file's structure if written: a
  // line break in a value or section name starts another line, the key "k=x" would read back as
  // key k with the value "x=v", and a bracket would end the section name early.
  const Case cases[] = {
      {nullptr, "k", "v"},     {"A", "k", "two\nlines"}, {"A", "k", "cr\r"},
      {"A", "k=x", "v"},       {"A]", "k", "v"},         {"A\n[B", "k", "v"},
  };
  TempDir dir;
  const std::string file = dir.File("refused.ini");
  const std::string before = "[A]\nk=old\n";
  WriteText(file, before);
  for (const auto& c : cases) {
    // Cleared each time, so that a code left by the previous refusal cannot pass for this one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", nullptr));
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", ""));
  EXPECT_EQ(ReadText(file), before);
}

TEST(Profile, TwoProcessesWritingDifferentKeysLoseNothing) {
  constexpr int kWrites = 300;
  TempDir dir;
  const std::string file = dir.File("shared.ini");
  WriteText(file, "; shared by two writers\n");

  // The pipe is a starting signal. A read from it blocks until every copy of the write end is
  // closed, so each child first closes its own; then the parent's close releases both at once.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  for (const char* prefix : {"a", "b"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Both begin together, when the parent closes its end of the pipe.
      ::close(start[1]);
      char c;
      while (::read(start[0], &c, 1) > 0) {
      }
      for (int i = 0; i < kWrites; ++i) {
        const std::string key = prefix + std::to_string(i);
        // Values differ from key to key within a writer (a3 gets 21), so a value stored under the
        // wrong number is also found.
        const std::string value = std::to_string(i * 7);
        if (!WritePrivateProfileStringA("Keys", key.c_str(), value.c_str(), file.c_str())) ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  // Code 0 means that all 300 writes of that child reported success, so a key missing below was
  // lost after being confirmed.
  for (const pid_t pid : writers) EXPECT_EQ(WaitForExitCode(pid), 0);

  std::vector<std::string> lost;
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = prefix + std::to_string(i);
      if (GetString("Keys", key.c_str(), "", file) != std::to_string(i * 7)) lost.push_back(key);
    }
  }
  // The message is built only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(lost.empty()) << lost.size() << " keys lost, the first " << lost.front();
  EXPECT_TRUE(ReadText(file).starts_with("; shared by two writers\n\n[Keys]\n"));
}

TEST(Profile, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string file = dir.File("crash.ini");
  const std::string before = "[A]\nx=old\n; keep me\n";
  WriteText(file, before);
  const std::string newValue(10000, 'n');

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The hook is set in the child alone; the parent's memory is separate after the fork. It runs
    // once the temporary file is written and before the rename, and SIGKILL cannot be caught, so
    // no clean-up code gets to run.
    platform::files::SetCommitHook([](const std::string&) { ::raise(SIGKILL); });
    WritePrivateProfileStringA("A", "x", newValue.c_str(), file.c_str());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A plain exit would mean that the hook did not run, and the checks below would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not stopped mid-way";

  EXPECT_EQ(ReadText(file), before);
  EXPECT_EQ(GetString("A", "x", "", file), "old");
  const auto left = Leftovers(dir.Path(), ".crash.ini.tmp-");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(ReadText(left[0]).find(newValue), std::string::npos);  // it died with the new text written

  // The dead writer's lock died with it; the next writer goes ahead and sweeps up.
  EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "new", file.c_str()));
  EXPECT_EQ(ReadText(file), "[A]\nx=new\n; keep me\n");
  EXPECT_TRUE(Leftovers(dir.Path(), ".crash.ini.tmp-").empty());
}

TEST(Profile, AWriteWhereNothingMayBeWrittenFailsAndChangesNothing) {
  TempDir dir;
  const std::string locked = dir.File("locked");
  const std::string file = locked + "/p.ini";
  const std::string before = "[A]\nx=old\n";
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  WriteText(file, before);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // The order matters: the file has to exist before its folder refuses new entries. A profile is
  // replaced through a temporary file in the same folder, so closing the folder blocks the write.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // The other user must be able to pass through the outer folder, or the refusal would come from
  // there.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);

  // Root writes anywhere, so the writer gives up root first.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    if (WritePrivateProfileStringA("A", "x", "new", file.c_str())) ::_exit(1);
    ::_exit(GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2);
  }
  EXPECT_EQ(WaitForExitCode(pid), 0) << "1: the write succeeded; 2: wrong error; 3: could not drop root";
  EXPECT_EQ(ReadText(file), before);
  EXPECT_EQ(Leftovers(locked, "").size(), 1u);  // no lock or temporary file either
  ::chmod(locked.c_str(), 0755);
}

TEST(Profile, APlainNameLivesInTheUsersConfigDirectory) {
  struct Case {
    const char* name;
    const char* xdg;   // relative to the test folder; null: unset
    const char* home;  // relative to the test folder
    const char* expectedDir;
  };
  // The empty string marks the row whose variable is set to a relative path; null leaves it unset.
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "xdg/deep", "home1", "xdg/deep"},
      {"no XDG_CONFIG_HOME", nullptr, "home2", "home2/.config"},
      {"relative XDG_CONFIG_HOME ignored", "", "home3", "home3/.config"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xdg = c.xdg && *c.xdg ? dir.File(c.xdg) : "relative/config";
    const std::string home = dir.File(c.home);
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdg ? xdg.c_str() : nullptr);
    ScopedEnv homeEnv("HOME", home.c_str());
    const std::string expected = dir.File(c.expectedDir) + "/Probe.INI";

    EXPECT_EQ(platform::ProfilePath("Probe.INI"), expected);
    ASSERT_TRUE(WritePrivateProfileStringA("Update", "Frequency", "30", "Probe.INI"));
    EXPECT_EQ(ReadText(expected), "[Update]\nFrequency=30\n");
    EXPECT_EQ(GetPrivateProfileIntA("Update", "Frequency", 60, "Probe.INI"), 30u);
    struct stat info {};
    ASSERT_EQ(::stat(dir.File(c.expectedDir).c_str(), &info), 0);
    // The write made the folders that were missing, open to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists("relative"));
  // A name with a slash in it is taken as a path as it stands, without the configuration
  // directory.
  EXPECT_EQ(platform::ProfilePath("./here.ini"), "./here.ini");
  EXPECT_EQ(platform::ProfilePath("/etc/x.ini"), "/etc/x.ini");
}

// Anything but a regular file under a profile's name reads as an empty
// profile, without blocking or reading without end, and is never replaced;
// not even the lock file lands beside it. Device nodes of our own stand for
// /dev/null and /dev/zero, so that a broken mend cannot harm the real ones.
struct NotAFileCase {
  const char* label;
  std::function<bool(const std::string& dir, const std::string& path)> make;
};

// googletest prints parameters through this; without it a failure would show raw bytes.
void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.label; }

class ProfileNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(ProfileNotAFile, ReadsAsEmptyAndIsNeverReplaced) {
  TempDir dir;
  const std::string file = dir.File("profile.ini");
  if (!GetParam().make(dir.Path(), file)) GTEST_SKIP() << "cannot make device nodes here";
  // The mode holds the file type as well, so an equal mode later means a fifo is still a fifo and
  // a link still a link.
  const mode_t before = ModeOf(file);

  // Opening a fifo for reading normally blocks while it has no writer, so for that case coming
  // back at all is part of the check.
  EXPECT_EQ(GetString("A", "x", "dflt", file), "dflt");
  EXPECT_EQ(GetPrivateProfileIntA("A", "x", 7, file.c_str()), 7u);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "1", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ModeOf(file), before);
  EXPECT_TRUE(Leftovers(dir.Path(), "profile.ini.").empty()) << "a lock or temporary file was made";
  EXPECT_TRUE(Leftovers(dir.Path(), ".profile.ini.").empty());
}

// Needs a right that ordinary users lack; the caller then skips the test.
bool MakeNode(const std::string& path, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minor)) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProfileNotAFile,
    ::testing::Values(
        NotAFileCase{"NullDevice", [](auto&, auto& path) { return MakeNode(path, 3); }},
        NotAFileCase{"ZeroDevice", [](auto&, auto& path) { return MakeNode(path, 5); }},
        NotAFileCase{"LinkToADevice",
                     [](auto& dir, auto& path) {
                       return MakeNode(dir + "/null", 3) && ::symlink((dir + "/null").c_str(), path.c_str()) == 0;
                     }},
        NotAFileCase{"Fifo", [](auto&, auto& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
        NotAFileCase{"Directory", [](auto&, auto& path) { return ::mkdir(path.c_str(), 0700) == 0; }}),
    [](const ::testing::TestParamInfo<NotAFileCase>& c) { return std::string(c.param.label); });

TEST(Profile, AnOversizedFileIsRefused) {
  TempDir dir;
  const std::string file = dir.File("big.ini");
  // 8 bytes of real entries, the filler and one line end make kMaxTextSize + 9. The key stands in
  // front, so a reader that took only the allowed part would find x=1; the default shows that the
  // whole file is refused.
  const std::string text = "[A]\nx=1\n" + std::string(platform::files::kMaxTextSize, ';') + "\n";
  WriteText(file, text);
  EXPECT_EQ(GetString("A", "x", "dflt", file), "dflt");
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "2", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(fs::file_size(file), text.size());
}

// Replacing a link that points nowhere would turn it into a file of its own,
// away from where its owner keeps the profile.
TEST(Profile, AWriteThroughADanglingLinkFails) {
  TempDir dir;
  const std::string target = dir.File("elsewhere/real.ini");
  const std::string link = dir.File("link.ini");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(GetString("A", "x", "dflt", link), "dflt");
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "1", link.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Leftovers(dir.Path(), ""), std::vector<std::string>{link});
}

// A profile marked read-only stays as it is, also for root; one the writer
// may not write stays its owner's. A replaced profile keeps its mode.
TEST(Profile, OnlyAProfileTheWriterMayWriteIsReplacedAndItKeepsItsMode) {
  TempDir dir;
  // Anyone may create files in this folder, so a refusal below comes from the file's own
  // permissions.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string before = "[A]\nx=old\n";
  const std::string file = dir.File("p.ini");
  WriteText(file, before);

  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "new", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadText(file), before);

  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(AsNobody([&] {
              if (WritePrivateProfileStringA("A", "x", "new", file.c_str())) return 1;
              return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
            }),
            0)
      << "1: the write succeeded; 2: wrong error; 3: could not drop root";
  EXPECT_EQ(ReadText(file), before);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // A rename by the other user would leave a new file that belongs to that user, even with the
  // same text.
  EXPECT_EQ(info.st_uid, ::geteuid()) << "the profile changed hands";

  // The replacement is a new file, so its mode must be carried over from the old one.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "new", file.c_str()));
  EXPECT_EQ(ReadText(file), "[A]\nx=new\n");
  EXPECT_EQ(ModeOf(file) & 07777, 0640u);
}

TEST(Profile, AProfileReachedThroughALinkIsRewrittenAtItsTarget) {
  TempDir dir;
  const std::string target = dir.File("real.ini");
  const std::string link = dir.File("link.ini");
  WriteText(target, "[A]\nx=1\n");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("A", "x", "2", link.c_str()));
  // A rename onto the link's own path would have put a regular file in its place and left real.ini
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadText(target), "[A]\nx=2\n");
}

}  // namespace
