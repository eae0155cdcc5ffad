// Work called off: the waits of a thread bound to a canceller end at once and
// fail, and its changes of the system clock are refused once it is called
// off. The clock is observed through the seam; the port is a pseudo-terminal.
#include "win32/work_cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pty_fixture.h"
#include "temp_dir.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/systime.h"
#include "win32/transfer.h"

namespace {

// Bounds a wait that must end; reached only when cancelling does not work.
constexpr auto kPatience = std::chrono::seconds(20);

class WorkCancelTest : public test::PortTest {
 protected:
  // Runs `wait` on a thread bound to a canceller, calls the work off once the
  // thread is about to wait, and gives what `wait` returned.
  template <class Result>
  std::optional<Result> CalledOffDuring(std::function<Result()> wait) {
    auto canceller = std::make_shared<platform::WorkCanceller>();
    std::promise<void> waiting;
    std::future<void> aboutToWait = waiting.get_future();
    auto done = std::async(std::launch::async, [&, canceller] {
      const platform::CancelScope scope(canceller);
      waiting.set_value();
      return wait();
    });
    aboutToWait.wait();
    canceller->Cancel();
    if (done.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the wait did not end when called off";
      std::abort();  // the thread cannot be left waiting on the fixture's port
    }
    return done.get();
  }
};

TEST_F(WorkCancelTest, AWaitForATransferEndsAndFailsAsAborted) {
  COMMTIMEOUTS none{0, 0, 0, 0, 0};  // reads wait for data; none comes
  ASSERT_TRUE(SetCommTimeouts(m_port, &none));
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buffer[8];
  DWORD read = 0;
  ASSERT_FALSE(ReadFile(m_port, buffer, sizeof buffer, &read, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  const auto outcome = CalledOffDuring<std::pair<DWORD, DWORD>>([&] {
    const DWORD waited = WaitForSingleObject(ov.hEvent, INFINITE);
    return std::make_pair(waited, GetLastError());
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->first, WAIT_FAILED);
  EXPECT_EQ(outcome->second, ERROR_OPERATION_ABORTED);
  // The transfer is still the caller's to cancel, as after a wait that ran out.
  ASSERT_TRUE(CancelIoEx(m_port, &ov));
  DWORD moved = 99;
  EXPECT_FALSE(GetOverlappedResult(m_port, &ov, &moved, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  CloseHandle(ov.hEvent);
}

TEST_F(WorkCancelTest, PausesEndEarly) {
  const auto paused = CalledOffDuring<bool>([] { return platform::PauseFor(std::int64_t{3600} * 1'000'000'000); });
  ASSERT_TRUE(paused);
  EXPECT_FALSE(*paused);
  const auto slept = CalledOffDuring<bool>([] {
    Sleep(3'600'000);
    return platform::ThreadCancelled();
  });
  ASSERT_TRUE(slept);
  EXPECT_TRUE(*slept);
}

TEST(WorkCancel, AThreadWithoutACancellerWaitsItsTimeAndIsNeverCalledOff) {
  EXPECT_EQ(platform::ThreadCanceller(), nullptr);
  EXPECT_FALSE(platform::ThreadCancelled());
  EXPECT_TRUE(platform::PauseFor(1'000'000));
  EXPECT_TRUE(platform::PauseFor(-5));
}

// The clock's changes by a thread whose work was called off are refused
// before they reach the clock (dry run included); until then they are made.
TEST(WorkCancel, ChangesOfTheClockAreRefusedOnceCalledOff) {
  TempDir dir;
  platform::SetClockLockPath(dir.File("clock.lock"));
  std::vector<std::string> made;
  platform::SetClockSetter([&](const timespec&) {
    made.push_back("set");
    return 0;
  });
  platform::SetClockStepper([&](std::chrono::nanoseconds) {
    made.push_back("step");
    return 0;
  });
  platform::SetClockSlewer([&](std::chrono::microseconds) {
    made.push_back("slew");
    return 0;
  });
  SYSTEMTIME now{};
  GetSystemTime(&now);
  const struct {
    const char* name;
    std::function<BOOL()> change;
  } changes[] = {
      {"set", [&] { return SetSystemTime(&now); }},
      {"step", [] { return StepSystemTime(1'000'000, nullptr); }},
      {"slew", [] { return SlewSystemTime(1'000'000, nullptr); }},
  };
  for (const bool calledOff : {false, true}) {
    for (const auto& c : changes) {
      made.clear();
      auto canceller = std::make_shared<platform::WorkCanceller>();
      if (calledOff) canceller->Cancel();
      const auto result = std::async(std::launch::async, [&] {
                            const platform::CancelScope scope(canceller);
                            const BOOL done = c.change();
                            return std::make_pair(done, GetLastError());
                          }).get();
      if (calledOff) {
        EXPECT_FALSE(result.first) << c.name;
        EXPECT_EQ(result.second, ERROR_OPERATION_ABORTED) << c.name;
        EXPECT_TRUE(made.empty()) << c.name;
      } else {
        EXPECT_TRUE(result.first) << c.name;
        EXPECT_EQ(made, std::vector<std::string>{c.name});
      }
    }
  }
  platform::SetClockSlewer({});
  platform::SetClockStepper({});
  platform::SetClockSetter({});
  platform::SetClockLockPath({});
}

}  // namespace
