// The program as it starts, for the tests of the application object and its
// main dialog: the application object named after an executable in a
// temporary folder, which is also the profile folder and the current one; the
// stored port is not opened at construction; message boxes and shell calls are
// recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/app.h"
#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "scoped.h"
#include "temp_dir.h"
#include "win32/ui/shell_seam.h"

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_app.SetNamesFromPath(m_dir.File("horalink").c_str());
    Store("Intelligence", "AutoOpen", "0");
  }

  static void Store(const char* section, const char* entry, const char* value) {
    StoreEntry(section, entry, value);
  }
  static std::optional<std::string> Stored(const char* section, const char* entry) {
    return StoredEntry(section, entry);
  }

  TempDir m_dir;
  fixtures::ScopedCwd m_cwd{m_dir.Path()};
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir.Path().c_str()};
  ScopedEnv m_state{"XDG_STATE_HOME", m_dir.Path().c_str()};  // the run history's folder
  CTimeSyncApp m_app;
  fixtures::BoxRecorder m_boxes;
  platform::ui::ShellRecorder m_shell;
};
