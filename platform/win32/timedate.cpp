/*
 * Answers whether network time is on, either through an installed reader or by querying timedated
 * over the system bus. The reader is process-wide state behind a mutex, and an empty one selects
 * the real query. That query opens its own connection, sends one asynchronous call and alternates
 * processing with bounded waits until the reply callback fills in the answer or time runs out.
 * Built without sd-bus, the real query has no answer to give.
 */
#include "win32/timedate.h"

#ifdef HORALINK_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

#ifdef HORALINK_HAVE_SDBUS
constexpr std::uint64_t kTimeoutUs = 1'000'000;
#endif

struct ReaderSeam {
  std::mutex mutex;
  TimedateNtpReader reader;
};

ReaderSeam& TheSeam() {
  static ReaderSeam seam;
  return seam;
}

#ifdef HORALINK_HAVE_SDBUS
// Monotonic time keeps the deadline right even if the wall clock is set during the wait.
std::uint64_t MonotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// `done` with an empty `ntp` means that a reply came but was an error or held no boolean.
struct Answer {
  bool done = false;
  std::optional<bool> ntp;
};

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<Answer*>(userdata);
  answer->done = true;
  if (sd_bus_message_is_method_error(reply, nullptr)) return 0;
  // sd-bus stores a D-Bus boolean as an int, so a C++ bool here would be overrun.
  int value = 0;
  if (sd_bus_message_enter_container(reply, 'v', "b") > 0 && sd_bus_message_read(reply, "b", &value) > 0)
    answer->ntp = value != 0;
  return 0;
}

// The connection and the call run on this thread's own bus object, and every
// wait is bounded by the one deadline: the connection's handshake too, which
// a blocking call would wait for without limit. Closed without a flush, which
// could wait on a bus that never answered.
std::optional<bool> AskTimedated() {
  const std::uint64_t deadline = MonotonicUs() + kTimeoutUs;
  sd_bus* rawBus = nullptr;
  if (sd_bus_open_system(&rawBus) < 0) return std::nullopt;
  const std::unique_ptr<sd_bus, BusCloser> bus(rawBus);

  sd_bus_message* rawCall = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                     "org.freedesktop.DBus.Properties", "Get") < 0)
    return std::nullopt;
  const std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
  if (sd_bus_message_append(call.get(), "ss", "org.freedesktop.timedate1", "NTP") < 0) return std::nullopt;

  // Declared before the slot, so it is destroyed after it: releasing the slot drops the pending
  // call, and OnReply cannot write to a dead Answer.
  Answer answer;
  sd_bus_slot* rawSlot = nullptr;
  if (sd_bus_call_async(bus.get(), &rawSlot, call.get(), OnReply, &answer, kTimeoutUs) < 0) return std::nullopt;
  const std::unique_ptr<sd_bus_slot, SlotUnref> slot(rawSlot);

  while (!answer.done) {
    const int processed = sd_bus_process(bus.get(), nullptr);
    if (processed < 0) return std::nullopt;
    // Progress was made and more may be queued, so process again before sleeping.
    if (processed > 0) continue;
    const std::uint64_t now = MonotonicUs();
    if (now >= deadline) return std::nullopt;
    // Waits only for what remains: 300000 us after the start, at most 700000.
    if (sd_bus_wait(bus.get(), deadline - now) < 0) return std::nullopt;
  }
  return answer.ntp;
}
#else
std::optional<bool> AskTimedated() { return std::nullopt; }
#endif

}  // namespace

std::optional<bool> ReadTimedateNtp() {
  TimedateNtpReader reader;
  {
    // Only the copy is made under the lock; the reader runs outside it, so a slow one blocks
    // nobody and one that replaces the reader does not deadlock.
    std::lock_guard lock(TheSeam().mutex);
    reader = TheSeam().reader;
  }
  return reader ? reader() : AskTimedated();
}

TimedateNtpReader SetTimedateNtpReader(TimedateNtpReader reader) {
  std::lock_guard lock(TheSeam().mutex);
  return std::exchange(TheSeam().reader, std::move(reader));
}

}  // namespace platform
