// The user interface the whole test program runs under (QT_QPA_PLATFORM=offscreen).
#include <gtest/gtest.h>

#include <memory>

#include "win32/ui/user_interface.h"

namespace {

int g_argc = 1;
// A writable array, because a string literal would not convert to char*.
char g_programName[] = "test_gui";
char* g_argv[] = {g_programName, nullptr};

class UserInterfaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { m_ui = std::make_unique<platform::ui::UserInterface>(g_argc, g_argv); }
  // Destroys the interface after the last test, before static destruction begins.
  void TearDown() override { m_ui.reset(); }

 private:
  std::unique_ptr<platform::ui::UserInterface> m_ui;
};

// Registered during static initialization, before main runs the tests; googletest owns and deletes
// the environment.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new UserInterfaceEnvironment);

}  // namespace
