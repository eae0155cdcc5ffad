// Shared fixtures of the clock-link tests: a temporary directory that is also
// the current directory (where the port writes commport_err.txt), an
// application object whose profile is a file in it, a recorder that answers
// message boxes, and the simulated clock on a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/winapp.h"
#include "sim/sim_clock.h"
#include "win32/error.h"
#include "win32/fault.h"
#include "win32/profile.h"
#include "temp_dir.h"

namespace fixtures {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The layer's message text for an error code ("" when it has none), as a
// report built for that code carries it.
inline std::string SystemText(DWORD code) {
  char* message = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                     FORMAT_MESSAGE_FROM_SYSTEM,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&message), 0, nullptr);
  std::string text = message != nullptr ? message : "";
  if (message != nullptr) {
    LocalFree(message);
  }
  return text;
}

// Makes a directory the process's current directory for the object's life.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

// The registered application object, its profile a file at `path` (full path).
class TestProfile {
 public:
  explicit TestProfile(const std::string& path) : path_(path), app_("Horalink") {
    app_.SetProfileName(path_.c_str());
  }
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;

  CWinApp& App() { return app_; }
  const std::string& Path() const { return path_; }

  // Written straight to the file, as a user would have left it.
  void Set(const char* section, const char* entry, const char* value) {
    WritePrivateProfileStringA(section, entry, value, path_.c_str());
  }
  void Set(const char* section, const char* entry, int value) {
    Set(section, entry, std::to_string(value).c_str());
  }
  // Empty when the entry is missing.
  std::optional<std::string> Get(const char* section, const char* entry) const {
    static constexpr char kMissing[] = "\x01missing";
    char buffer[4096];
    GetPrivateProfileStringA(section, entry, kMissing, buffer, sizeof buffer, path_.c_str());
    if (std::string(buffer) == kMissing) {
      return std::nullopt;
    }
    return std::string(buffer);
  }

  // Every entry of the file as "Section/Entry=Value", in file order, values
  // trimmed; comments and blank lines left out.
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    std::istringstream in(ReadText(path_));
    std::string line, section;
    auto trim = [](std::string s) {
      const auto first = s.find_first_not_of(" \t\r");
      const auto last = s.find_last_not_of(" \t\r");
      return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    };
    while (std::getline(in, line)) {
      line = trim(line);
      if (line.empty() || line[0] == ';' || line[0] == '#') {
        continue;
      }
      if (line.front() == '[' && line.back() == ']') {
        section = trim(line.substr(1, line.size() - 2));
        continue;
      }
      const auto eq = line.find('=');
      if (eq != std::string::npos) {
        entries.push_back(section + "/" + trim(line.substr(0, eq)) + "=" + trim(line.substr(eq + 1)));
      }
    }
    return entries;
  }

 private:
  std::string path_;
  CWinApp app_;
};

// Answers every message box with IDOK and keeps its text; restores the
// previous handler at the end.
class BoxRecorder {
 public:
  BoxRecorder()
      : previous_(SetMessageBoxHandler([this](const char* text, const char*, UINT type) {
          texts_.emplace_back(text != nullptr ? text : "");
          types_.push_back(type);
          return IDOK;
        })) {}
  ~BoxRecorder() { SetMessageBoxHandler(previous_); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  const std::vector<std::string>& Texts() const { return texts_; }
  const std::vector<UINT>& Types() const { return types_; }  // buttons and icon, as asked
  void Clear() {
    texts_.clear();
    types_.clear();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<UINT> types_;
  MessageBoxHandler previous_;
};

// The simulated clock, serving on a fresh pseudo-terminal; null (with a test
// failure) when it cannot start.
inline std::unique_ptr<sim::SimClock> StartClock(sim::ClockConfig config = {}) {
  auto clock = std::make_unique<sim::SimClock>(std::move(config));
  std::string error;
  if (!clock->Start(&error)) {
    ADD_FAILURE() << "simulated clock did not start: " << error;
    return nullptr;
  }
  return clock;
}

// The clock a precise reading is meant for: a prompt echo, and a reply a few
// milliseconds after "TU" that wanders by a few more.
inline sim::ClockConfig TypicalClock(long long offsetMs) {
  sim::ClockConfig config;
  config.echoDelay = std::chrono::milliseconds(1);
  config.replyDelay = std::chrono::milliseconds(5);
  config.jitter = std::chrono::milliseconds(2);
  config.offset = std::chrono::milliseconds(offsetMs);
  return config;
}

// A second descriptor on a pseudo-terminal's program side: counts the bytes
// waiting in its input queue without taking them, and can move the line's
// speed behind the port's back. Open it before the port is opened: the port
// then holds the device exclusively.
class InputWatch {
 public:
  explicit InputWatch(const std::string& device)
      : fd_(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) {
      ADD_FAILURE() << "cannot watch " << device;
    }
  }
  ~InputWatch() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  std::size_t Pending() const {
    int count = 0;
    return (fd_ >= 0 && ioctl(fd_, FIONREAD, &count) == 0 && count > 0) ? static_cast<std::size_t>(count) : 0;
  }

  // Polls until at least `bytes` are waiting; false when the time runs out.
  bool WaitFor(std::size_t bytes,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Pending() < bytes) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      // Nothing yet: sleep in poll until the first byte; some: look again shortly.
      pollfd pfd{fd_, POLLIN, 0};
      poll(&pfd, Pending() == 0 ? 1 : 0, 1);
    }
    return true;
  }

 private:
  int fd_;
};

// Names the cases of a parameterised test after their `label` member.
struct ByLabel {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.label;
  }
};

// One test's surroundings: a temporary current directory, the application
// object with its profile "Horalink.INI" in that directory, a message-box
// recorder; no injected fault before or after.
class ClockLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::fault::Clear(); }
  void TearDown() override { platform::fault::Clear(); }

  std::string LogText() const { return ReadText(dir_.File("commport_err.txt")); }
  bool LogExists() const { return std::filesystem::exists(dir_.File("commport_err.txt")); }

  TempDir dir_;
  ScopedCwd cwd_{dir_.Path()};
  TestProfile profile_{dir_.File("Horalink.INI")};
  BoxRecorder boxes_;
};

// The same, with a simulated clock on a pseudo-terminal to open.
class SimClockTest : public ClockLinkTest {
 protected:
  void SetUp() override {
    ClockLinkTest::SetUp();
    clock_ = StartClock();
    ASSERT_NE(clock_, nullptr);
  }

  const std::string& Device() const { return clock_->DevicePath(); }

  std::unique_ptr<sim::SimClock> clock_;
};

// A report as the port composes it: the step's name, a line feed, the system's text.
inline std::string ReportText(const char* name, DWORD code) {
  return std::string(name) + "\n" + SystemText(code);
}

}  // namespace fixtures
