// A simulated NMEA 0183 receiver on the device side of a pseudo-terminal.
//
// Unasked, it sends a burst of sentences for every second of its time (the
// system clock's UTC plus `offset`), or as often as it is set to: the burst
// naming moment S has its first byte arrive at S + `delay` + a random extra
// drawn afresh for each burst,
// uniformly from -`jitter` to +`jitter`. Paced, the burst then crosses the
// line a byte at a time at the speed the program set on its end, as from a
// UART; unpaced, it arrives all at once, as from a USB (CDC-ACM) receiver.
// Whatever the program sends it is kept (a receiver must never be sent
// anything: tests check that nothing came). It runs on a thread of its own;
// every member is safe to call while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "sim/nmea_burst_text.h"

namespace sim {

struct ReceiverConfig {
  SentenceMix mix = SentenceMix::MultiGnss;
  std::chrono::microseconds delay{70'000};  // start of the second to the burst's first byte
  std::chrono::microseconds jitter{0};      // most the delay varies by, either way
  bool paced = true;
  BurstFaults faults;
  std::chrono::milliseconds offset{0};      // added to the system clock's UTC time
  double driftPpm = 0;                      // its time runs at 1 + driftPpm * 1e-6 of the
                                            // system clock's from Start (clock_drift.h)
  std::chrono::seconds driftedBefore{0};    // as though the drift had run this long before Start
  // How often it sends: `updatesPerSecond` bursts a second, each naming its
  // moment (.0, .2, .4 ... at 5), or one every `cycleSeconds` seconds.
  int updatesPerSecond = 1;
  int cycleSeconds = 1;
  std::string lineEnd = "\r\n";  // after each sentence ("\r\r\n" on some)
  bool doubledDollar = false;    // each sentence begins "$$", its checksum as for one "$"
};

class SimReceiver {
 public:
  explicit SimReceiver(ReceiverConfig config = {});
  ~SimReceiver();
  SimReceiver(const SimReceiver&) = delete;
  SimReceiver& operator=(const SimReceiver&) = delete;

  bool Start(std::string* error = nullptr);
  void Stop();
  const std::string& DevicePath() const;

  // Takes effect from the next burst.
  void SetConfig(const ReceiverConfig& config);
  ReceiverConfig Config() const;

  std::size_t BurstsSent() const;  // counted as a burst's first byte goes out
  std::string Received() const;    // every byte the program's side sent

  // Waits until BurstsSent() reaches `count`, or the time runs out.
  bool WaitForBursts(std::size_t count, std::chrono::milliseconds timeout) const;

  // Called with each line of the log; runs on the receiver's thread.
  void SetLog(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
