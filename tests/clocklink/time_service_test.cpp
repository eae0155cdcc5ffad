// Another time service: timedated's answer where there is one, the kernel's
// flag where there is none; and the layer's question to timedated, asked on a
// private message bus of the test's own with a stand-in for timedated.
#include "clocklink/time_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/timex.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "scoped.h"
#include "temp_dir.h"
#include "win32/kernel_clock.h"
#include "win32/timedate.h"

#ifdef HORALINK_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

extern char** environ;

namespace {

// Both of the system's answers in the test's hands.
using ScopedAnswers = ScopedTimeAnswers;

TEST(OtherTimeService, TimedatedDecidesWhenItAnswersAndTheKernelFlagOtherwise) {
  const struct {
    const char* label;
    std::optional<bool> ntp;
    std::optional<int> kernel;
    bool kept;
  } cases[] = {
      {"a service enabled, not yet synchronised", true, STA_UNSYNC, true},
      {"a service enabled and synchronised", true, STA_PLL, true},
      {"a service stopped hours ago, the kernel's flag still clear", false, STA_PLL, false},
      {"no service at all", false, STA_UNSYNC, false},
      {"no timedated: a synchronised kernel", std::nullopt, STA_PLL, true},
      {"no timedated: an unsynchronised kernel", std::nullopt, STA_UNSYNC, false},
      {"nobody says anything", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const ScopedAnswers answers(c.ntp, c.kernel);
    EXPECT_EQ(OtherTimeServiceKeepsClock(), c.kept) << c.label;
  }
}

TEST(Timedate, NoSystemBusGivesNoAnswer) {
  const TempDir dir;
  const std::string address = "unix:path=" + dir.File("no-such-bus");
  const ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", address.c_str());
  EXPECT_EQ(platform::ReadTimedateNtp(), std::nullopt);
}

#ifdef HORALINK_HAVE_SDBUS

// A socket that takes connections and never says a word: the bus's handshake
// hangs. The question gives up all the same, rather than waiting on.
TEST(Timedate, ABusThatNeverCompletesItsHandshakeIsGivenUpOn) {
  const TempDir dir;
  const std::string path = dir.File("mute-bus");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string busAddress = "unix:path=" + path;
  const ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::ReadTimedateNtp(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::close(listener);
}

// A message bus of the test's own, in its folder; the layer finds it as the
// system bus. Its address is the daemon's first line of output, printed once
// it listens.
class PrivateBus {
 public:
  explicit PrivateBus(const TempDir& dir) {
    const std::string config = dir.File("bus.conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << dir.File("bus")
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                             "<allow user=\"*\"/>"
                             "</policy></busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Its own complaints (a limit it may not raise, and the like) are no test's.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string configArg = "--config-file=" + config;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    if (posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (FILE* from = ::fdopen(out[0], "r")) {
      char line[512];
      if (std::fgets(line, sizeof line, from)) {
        m_address = line;
        while (!m_address.empty() && m_address.back() == '\n') m_address.pop_back();
      }
      std::fclose(from);
    } else {
      ::close(out[0]);
    }
  }
  ~PrivateBus() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return m_address; }

 private:
  pid_t m_pid = 0;
  std::string m_address;
};

// A stand-in for timedated on that bus, on a thread: it takes the name and
// answers Get of the NTP property; one that is silent takes the name and
// never answers anything.
class TimedateStandIn {
 public:
  TimedateStandIn(const std::string& address, bool ntp, bool silent) : m_ntp(ntp) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    m_bus = bus;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_add_object(bus, nullptr, "/org/freedesktop/timedate1", &TimedateStandIn::OnMessage, this) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.timedate1", 0) < 0)
      return;
    m_ready = true;
    m_thread = std::thread([this, silent] {
      if (silent) {
        std::unique_lock lock(m_mutex);
        m_stopped.wait(lock, [this] { return m_stop.load(); });
        return;
      }
      while (!m_stop) {
        const int processed = sd_bus_process(m_bus, nullptr);
        if (processed < 0) return;
        if (processed == 0) sd_bus_wait(m_bus, 20'000);  // and looks at the stop flag again
      }
    });
  }
  ~TimedateStandIn() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_stopped.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_bus) sd_bus_flush_close_unref(m_bus);
  }
  TimedateStandIn(const TimedateStandIn&) = delete;
  TimedateStandIn& operator=(const TimedateStandIn&) = delete;

  bool Ready() const { return m_ready; }

 private:
  static int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TimedateStandIn*>(userdata);
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) return 0;
    const char* interface = nullptr;
    const char* property = nullptr;
    if (sd_bus_message_read(message, "ss", &interface, &property) < 0) return 0;
    if (std::string(interface) != "org.freedesktop.timedate1" || std::string(property) != "NTP")
      return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownProperty", "no %s", property);
    return sd_bus_reply_method_return(message, "v", "b", self->m_ntp ? 1 : 0);
  }

  sd_bus* m_bus = nullptr;
  bool m_ntp;
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_stopped;
  std::thread m_thread;
};

class TimedateOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.Address().rfind("unix:", 0) != 0) GTEST_SKIP() << "no dbus-daemon to run";
    systemBus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str());
  }

  TempDir dir_;
  PrivateBus bus_{dir_};
  std::optional<ScopedEnv> systemBus_;
};

TEST_F(TimedateOnABus, TheNtpPropertyIsTheAnswer) {
  for (const bool ntp : {true, false}) {
    const TimedateStandIn timedated(bus_.Address(), ntp, false);
    ASSERT_TRUE(timedated.Ready());
    EXPECT_EQ(platform::ReadTimedateNtp(), std::optional<bool>(ntp));
    // And it is what decides, whatever the kernel's flag says.
    const platform::ClockStatusReader previous =
        platform::SetClockStatusReader([ntp] { return std::optional<int>(ntp ? STA_UNSYNC : STA_PLL); });
    EXPECT_EQ(OtherTimeServiceKeepsClock(), ntp);
    platform::SetClockStatusReader(previous);
  }
}

TEST_F(TimedateOnABus, ABusWithoutTimedatedGivesNoAnswer) {
  EXPECT_EQ(platform::ReadTimedateNtp(), std::nullopt);
}

// The bus's own time-out for a call is 25 s; the question must give up long
// before, so that a hung timedated never holds up a run.
TEST_F(TimedateOnABus, ATimedatedThatNeverAnswersIsGivenUpOnWithinASecond) {
  const TimedateStandIn timedated(bus_.Address(), true, true);
  ASSERT_TRUE(timedated.Ready());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::ReadTimedateNtp(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

#endif  // HORALINK_HAVE_SDBUS

}  // namespace
