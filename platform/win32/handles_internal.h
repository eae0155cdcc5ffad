// The layer's process-wide handle table: serial ports and events, and the one
// transfer an event may have under way. Private to platform/win32.
//
// One mutex guards the table and every object in it. Nothing blocks while it is
// held: descriptors are non-blocking, and a wait polls with the table unlocked,
// holding shared pointers so that a concurrent CloseHandle cannot close a
// descriptor under it.
#pragma once

#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>

#include "win32/serial.h"
#include "win32/transfer.h"
#include "win32/types.h"
#include "win32/unique_fd.h"

namespace platform::handles {

using platform::UniqueFd;

// The thread that watches a port's modem lines (modem_events.cpp).
struct ModemWatch;
// Ends the watching thread and waits for it; called with the table unlocked.
void StopModemWatch(ModemWatch& watch);

struct SerialPort {
  UniqueFd fd;  // its flock goes with it
  bool exclusive = false;  // we set TIOCEXCL: cleared on close so others can open the tty again
  COMMTIMEOUTS timeouts{};
  std::optional<DCB> lastSet;  // what SetCommState was last given
  std::shared_ptr<ModemWatch> watch;  // from the first SetCommMask on

  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();
};

struct Transfer {
  HANDLE port = nullptr;
  std::shared_ptr<SerialPort> device;  // null for an endless (injected) transfer
  OVERLAPPED* overlapped = nullptr;
  bool reading = false;
  unsigned char* readInto = nullptr;
  const unsigned char* writeFrom = nullptr;
  DWORD size = 0;
  DWORD done = 0;
  DWORD* eventMask = nullptr;  // set for a WaitCommEvent: the modem watch ends it, no device drives it
};

struct Event {
  UniqueFd wake;  // eventfd, readable while signalled: a wait polls it beside the device
  bool manualReset = true;
  bool signalled = false;
  std::optional<Transfer> pending;

  void Signal();
  void Reset();
};

using Lock = std::unique_lock<std::mutex>;
Lock LockTable();

// The rest is called with the table locked.
HANDLE AddPort(std::shared_ptr<SerialPort> port);
HANDLE AddEvent(std::shared_ptr<Event> event);
std::shared_ptr<SerialPort> FindPort(HANDLE handle);
std::shared_ptr<Event> FindEvent(HANDLE handle);

// Ends the event's transfer: its outcome goes into the OVERLAPPED, the event is signalled.
void Finish(Event& event, DWORD status);

// Ends with ERROR_OPERATION_ABORTED the transfers under way on `port` (only the one
// of `only` when it is not null) of the sides named, and its WaitCommEvent when
// `commWaits`. Returns how many.
int CancelTransfers(HANDLE port, const OVERLAPPED* only, bool reads, bool writes,
                    bool commWaits);

// The event of the WaitCommEvent under way on `port`, if any.
std::shared_ptr<Event> FindCommWait(HANDLE port);

}  // namespace platform::handles
