// The thread's last error, errno mapped at the failing call, and message texts
// with LocalAlloc and LocalFree.
#include "win32/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "case_names.h"
#include "win32/fault.h"

namespace {

// Checks the emulated error layer in three parts: the last error kept by each thread, the mapping
// from errno to platform codes, and the message texts with the memory they arrive in. The mapping
// and the texts are table tests, where one row makes one named test. Message tests mostly go
// through `Format`, which asks for a text, copies it and releases the block, so its callers own
// nothing. Failures are checked by the returned length, an untouched buffer and the last error.
constexpr DWORD kFormatFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

// FormatMessageA as the program calls it; the text, or nothing.
bool Format(DWORD code, std::string* text, DWORD* length) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function takes the address of this pointer in place of
  // a text buffer, hence the cast at the call. Starting from null is what makes a failure visible
  // afterwards.
  char* buffer = nullptr;
  *length = FormatMessageA(kFormatFlags, nullptr, code, LANG_USER_DEFAULT,
                           reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  // Nothing was allocated, so there is nothing to free, and `*text` keeps its old value.
  if (buffer == nullptr) return false;
  *text = buffer;
  // LocalFree answers null on success. The text has been copied by now, so the block can go.
  EXPECT_EQ(LocalFree(buffer), nullptr);
  return true;
}

TEST(LastError, BelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // 99 is neither code used here, so it would show that the thread had not written.
  DWORD seen = 99;
  std::thread other([&seen] {
    seen = GetLastError();
    SetLastError(ERROR_INVALID_PARAMETER);
  });
  // Joining first makes the thread's write to `seen` complete before it is read.
  other.join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

struct ErrnoCase {
  int err;
  DWORD code;
};

// GoogleTest finds this by the argument's type and prints the errno name instead of raw bytes when
// a case fails.
void PrintTo(const ErrnoCase& c, std::ostream* os) {
  *os << case_names::ErrnoName(c.err) << " -> " << c.code;
}

class LastErrorFromErrno : public ::testing::TestWithParam<ErrnoCase> {};

// Several errno values share a code, such as EACCES, EPERM and EBUSY with ERROR_ACCESS_DENIED, so
// the mapping cannot be reversed.
TEST_P(LastErrorFromErrno, MapsToThePlatformsCode) {
  EXPECT_EQ(ErrorFromErrno(GetParam().err), GetParam().code) << std::strerror(GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LastErrorFromErrno,
    ::testing::Values(
        ErrnoCase{0, ERROR_SUCCESS}, ErrnoCase{ENOENT, ERROR_FILE_NOT_FOUND},
        ErrnoCase{ENOTDIR, ERROR_PATH_NOT_FOUND}, ErrnoCase{EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        ErrnoCase{EACCES, ERROR_ACCESS_DENIED}, ErrnoCase{EPERM, ERROR_ACCESS_DENIED},
        ErrnoCase{EBUSY, ERROR_ACCESS_DENIED}, ErrnoCase{EBADF, ERROR_INVALID_HANDLE},
        ErrnoCase{ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, ErrnoCase{ENOTTY, ERROR_BAD_COMMAND},
        ErrnoCase{EINVAL, ERROR_INVALID_PARAMETER}, ErrnoCase{ETIMEDOUT, ERROR_SEM_TIMEOUT},
        ErrnoCase{EFBIG, ERROR_FILE_TOO_LARGE},
        ErrnoCase{EIO, ERROR_DEVICE_NOT_CONNECTED}, ErrnoCase{ENXIO, ERROR_DEVICE_NOT_CONNECTED},
        ErrnoCase{ENODEV, ERROR_DEVICE_NOT_CONNECTED}, ErrnoCase{EOPNOTSUPP, ERROR_NOT_SUPPORTED},
        ErrnoCase{ECANCELED, ERROR_OPERATION_ABORTED}, ErrnoCase{EPROTO, ERROR_GEN_FAILURE}),
    [](const ::testing::TestParamInfo<ErrnoCase>& c) {
      // The errno name becomes the test's name, and names within a suite must differ, so an errno
      // can be listed once.
      return case_names::ErrnoName(c.param.err);
    });

// A null `text` means the exact wording is not checked, just the form of the line.
struct TextCase {
  DWORD code;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << "code " << c.code;
  // A null pointer has no text to print, so the row then shows its code alone.
  if (c.text) {
    *os << ' ' << ::testing::PrintToString(c.text);
  }
}

class MessageText : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessageText, IsOneLineEndingInALineFeed) {
  std::string text;
  DWORD length = 0;
  ASSERT_TRUE(Format(GetParam().code, &text, &length)) << GetParam().code;
  // The length leaves out the terminating null.
  EXPECT_EQ(length, text.size());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The first line feed found is also the last character, so there is no second line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  if (GetParam().text) {
    EXPECT_EQ(text, GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MessageText,
    ::testing::Values(
        TextCase{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\n"},
        TextCase{ERROR_ACCESS_DENIED, "Access is denied.\n"},
        TextCase{ERROR_INVALID_PARAMETER, "The parameter is incorrect.\n"},
        TextCase{ERROR_SUCCESS, nullptr}, TextCase{ERROR_PATH_NOT_FOUND, nullptr},
        TextCase{ERROR_TOO_MANY_OPEN_FILES, nullptr}, TextCase{ERROR_INVALID_HANDLE, nullptr},
        TextCase{ERROR_NOT_ENOUGH_MEMORY, nullptr}, TextCase{ERROR_BAD_COMMAND, nullptr},
        TextCase{ERROR_GEN_FAILURE, nullptr}, TextCase{ERROR_SHARING_VIOLATION, nullptr},
        TextCase{ERROR_NOT_SUPPORTED, nullptr}, TextCase{ERROR_SEM_TIMEOUT, nullptr},
        TextCase{ERROR_FILE_TOO_LARGE, nullptr},
        TextCase{ERROR_OPERATION_ABORTED, nullptr}, TextCase{ERROR_IO_INCOMPLETE, nullptr},
        TextCase{ERROR_IO_PENDING, nullptr}, TextCase{ERROR_DEVICE_NOT_CONNECTED, nullptr},
        TextCase{ERROR_NOT_FOUND, nullptr}, TextCase{ERROR_PRIVILEGE_NOT_HELD, nullptr},
        TextCase{ERROR_INVALID_TIME, nullptr}),
    [](const ::testing::TestParamInfo<TextCase>& c) {
      // Test names take letters, digits and underscores, so the bare number gets a word in front.
      return "Code" + std::to_string(c.param.code);
    });

TEST(MessageTextMissing, ACodeWithoutTextGivesNone) {
  // A deliberately invalid address: it is compared but not read or freed.
  char* buffer = reinterpret_cast<char*>(0x1);  // must stay untouched
  EXPECT_EQ(FormatMessageA(kFormatFlags, nullptr, 12345, LANG_USER_DEFAULT,
                           reinterpret_cast<LPSTR>(&buffer), 0, nullptr),
            0u);
  EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(MessageTextMissing, AnInjectedFaultGivesNone) {
  // The fault is used up by one call: the first Format below fails and the second, with the same
  // code, succeeds.
  platform::fault::Inject(platform::fault::Call::FormatMessage, ERROR_NOT_ENOUGH_MEMORY);
  std::string text;
  // Starts at 99 so that the zero expected below must have been written by the failed call.
  DWORD length = 99;
  EXPECT_FALSE(Format(ERROR_ACCESS_DENIED, &text, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(Format(ERROR_ACCESS_DENIED, &text, &length));
  // Leaves no fault behind for later tests.
  platform::fault::Clear();
}

TEST(MessageTextMissing, OtherFormsAreNotOffered) {
  char* buffer = nullptr;
  // Without the allocate flag the argument would be a plain text buffer; that form is refused and
  // the pointer stays null.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0,
                           reinterpret_cast<LPSTR>(&buffer), 0, nullptr),
            0u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(LocalMemory, ZeroFilledBlocksAndTheirRelease) {
  auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(LocalFree(block), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  // A block of size zero is still a real block: not null, and released like the others.
  void* empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  LocalFree(empty);
  EXPECT_EQ(LocalAlloc(0x0002, 8), nullptr);  // movable blocks are not offered
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
