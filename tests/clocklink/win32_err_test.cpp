// CWin32Err: the text of the error code current at construction, owned by
// each copy.
#include "clocklink/win32_err.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures.h"
#include "win32/error.h"
#include "win32/fault.h"

namespace {

// Injected faults outlive the test body that sets them, so they are cleared on both sides of each
// test; a FormatMessage failure left over would change the text the next test sees.
class Win32ErrTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::fault::Clear(); }
  void TearDown() override { platform::fault::Clear(); }
};

TEST_F(Win32ErrTest, CarriesTheTextOfTheCodeCurrentAtConstruction) {
  const std::string notFound = fixtures::SystemText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(notFound.empty());
  // If both codes had the same text, the last comparison could not tell which one err had kept.
  ASSERT_NE(notFound, fixtures::SystemText(ERROR_ACCESS_DENIED));

  SetLastError(ERROR_FILE_NOT_FOUND);
  const CWin32Err err("CreateFile");
  SetLastError(ERROR_ACCESS_DENIED);

  // The old content must be replaced, not appended to.
  std::string text = "old";
  EXPECT_TRUE(err.GetText(text));
  EXPECT_EQ(text, "CreateFile\n" + notFound);
}

TEST_F(Win32ErrTest, WithoutASystemTextTheReportIsTheNameAlone) {
  SetLastError(ERROR_GEN_FAILURE);
  platform::fault::Inject(platform::fault::Call::FormatMessage, 0);
  const CWin32Err err("SetupComm");
  std::string text;
  // False means no system text, yet the string is still written: the name and its newline.
  EXPECT_FALSE(err.GetText(text));
  EXPECT_EQ(text, "SetupComm\n");
}

TEST_F(Win32ErrTest, ACopyOwnsItsOwnText) {
  SetLastError(ERROR_INVALID_PARAMETER);
  auto original = std::make_unique<CWin32Err>("BuildCommDCB");
  std::string expected;
  ASSERT_TRUE(original->GetText(expected));

  const CWin32Err copy(*original);
  // Destroyed before the copy is read, so a shared buffer would be dangling by then.
  original.reset();  // the copy's text must outlive the original's buffer

  std::string text;
  EXPECT_TRUE(copy.GetText(text));
  EXPECT_EQ(text, expected);
}

TEST_F(Win32ErrTest, ACopyOfATextlessErrorIsTextless) {
  platform::fault::Inject(platform::fault::Call::FormatMessage, 0);
  const CWin32Err original("StopLength");
  const CWin32Err copy(original);
  std::string text;
  // The copy has to carry over the missing text too, and report it the same way.
  EXPECT_FALSE(copy.GetText(text));
  EXPECT_EQ(text, "StopLength\n");
}

}  // namespace
