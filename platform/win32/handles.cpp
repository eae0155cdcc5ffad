#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_map>
#include <variant>

#include "win32/error.h"
#include "win32/handles_internal.h"

namespace platform::handles {
namespace {

using Object = std::variant<std::shared_ptr<SerialPort>, std::shared_ptr<Event>>;

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Object> objects;
  // Values are never reused, so a stale handle stays invalid instead of naming
  // whatever was opened after it.
  std::uintptr_t next = 0x1000;
};

Table& TheTable() {
  static Table table;
  return table;
}

HANDLE Add(Object object) {
  Table& table = TheTable();
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

template <class T>
std::shared_ptr<T> Find(HANDLE handle) {
  Table& table = TheTable();
  const auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  const auto* object = std::get_if<std::shared_ptr<T>>(&it->second);
  return object ? *object : nullptr;
}

}  // namespace

SerialPort::~SerialPort() {
  if (watch) StopModemWatch(*watch);  // already stopped when CloseHandle closed it
  if (exclusive && fd) ::ioctl(fd.Get(), TIOCNXCL);
}

void Event::Signal() {
  signalled = true;
  const std::uint64_t one = 1;
  // A full counter is still readable, which is all a waiter looks at.
  [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
}

void Event::Reset() {
  signalled = false;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake.Get(), &count, sizeof count);
}

Lock LockTable() { return Lock(TheTable().mutex); }

HANDLE AddPort(std::shared_ptr<SerialPort> port) { return Add(std::move(port)); }
HANDLE AddEvent(std::shared_ptr<Event> event) { return Add(std::move(event)); }
std::shared_ptr<SerialPort> FindPort(HANDLE handle) { return Find<SerialPort>(handle); }
std::shared_ptr<Event> FindEvent(HANDLE handle) { return Find<Event>(handle); }

void Finish(Event& event, DWORD status) {
  if (!event.pending) return;
  OVERLAPPED* overlapped = event.pending->overlapped;
  overlapped->InternalHigh = event.pending->done;
  overlapped->Internal = status;
  event.pending.reset();
  event.Signal();
}

int CancelTransfers(HANDLE port, const OVERLAPPED* only, bool reads, bool writes,
                    bool commWaits) {
  int cancelled = 0;
  for (auto& [value, object] : TheTable().objects) {
    const auto* event = std::get_if<std::shared_ptr<Event>>(&object);
    if (!event || !(*event)->pending) continue;
    const Transfer& transfer = *(*event)->pending;
    if (transfer.port != port) continue;
    if (only && transfer.overlapped != only) continue;
    if (transfer.eventMask ? !commWaits : transfer.reading ? !reads : !writes) continue;
    Finish(**event, ERROR_OPERATION_ABORTED);
    ++cancelled;
  }
  return cancelled;
}

std::shared_ptr<Event> FindCommWait(HANDLE port) {
  for (auto& [value, object] : TheTable().objects) {
    const auto* event = std::get_if<std::shared_ptr<Event>>(&object);
    if (!event || !(*event)->pending) continue;
    const Transfer& transfer = *(*event)->pending;
    if (transfer.port == port && transfer.eventMask) return *event;
  }
  return nullptr;
}

}  // namespace platform::handles

BOOL CloseHandle(HANDLE handle) {
  using namespace platform::handles;
  Object released;  // destroyed after the table is unlocked
  {
    Lock lock = LockTable();
    Table& table = TheTable();
    const auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    released = std::move(it->second);
    table.objects.erase(it);
    if (std::holds_alternative<std::shared_ptr<SerialPort>>(released)) {
      CancelTransfers(handle, nullptr, true, true, true);
    } else {
      Event& event = *std::get<std::shared_ptr<Event>>(released);
      // Its OVERLAPPED may be gone with its caller: the transfer is dropped, not
      // finished. A thread waiting on the event wakes and finds the handle closed.
      event.pending.reset();
      event.Signal();
    }
  }
  // The watching thread may be waiting for the table: it is ended with the table unlocked.
  if (const auto* port = std::get_if<std::shared_ptr<SerialPort>>(&released)) {
    if ((*port)->watch) StopModemWatch(*(*port)->watch);
  }
  return TRUE;
}
