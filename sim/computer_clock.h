// The computer's clock in virtual time, against GPS time: its own rate error
// (a crystal's, a few to tens of ppm), a random walk of that rate, and one
// step of it (a room warming up); and what the kernel does to it: a step, a
// slew at the kernel's fixed 500 ppm (a new slew replaces what is left of the
// last, as adjtime's does), and the frequency correction it holds. Nothing
// real is read or set: weeks pass in the time the arithmetic takes.
#pragma once

#include <cstdint>
#include <random>

namespace sim {

struct ComputerClockModel {
  double driftPpm = 0;          // its own rate error at the start; positive: it runs fast
  double walkPpmPerDay = 0;     // the rate's random walk: the spread of its change over a day
  double stepAtS = -1;          // when its rate steps, in seconds from the start (< 0: never)
  double stepPpm = 0;           // by how much
  double initialErrorMs = 0;    // computer minus GPS at the start
  double frequencyPpm = 0;      // the kernel's frequency correction at the start
};

class ComputerClock {
 public:
  explicit ComputerClock(const ComputerClockModel& model, std::uint64_t seed = 1);

  double NowS() const { return m_nowS; }          // GPS time, seconds from the start
  double ErrorMs() const { return m_errorMs; }    // computer minus GPS: the offset's opposite
  double DriftPpm() const { return m_driftPpm; }  // its own rate error now
  double FrequencyPpm() const { return m_frequencyPpm; }
  double SlewLeftMs() const { return m_slewLeftMs; }

  // Lets `seconds` of GPS time pass.
  void Advance(double seconds);
  // Moves the computer's clock by `ms` at once, or gradually at 500 ppm.
  void Step(double ms);
  void Slew(double ms);
  // The kernel's frequency correction from now on; positive: the clock runs faster.
  void SetFrequency(double ppm) { m_frequencyPpm = ppm; }

 private:
  void Run(double seconds);  // a stretch without a step of the rate in it

  ComputerClockModel m_model;
  std::mt19937_64 m_random;
  double m_nowS = 0;
  double m_errorMs = 0;
  double m_driftPpm = 0;
  double m_frequencyPpm = 0;
  double m_slewLeftMs = 0;
  bool m_stepped = false;
};

}  // namespace sim
