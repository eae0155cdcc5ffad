#include "gpsd/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "nmea/burst_agreement.h"
#include "nmea/civil_date.h"

namespace gpsd {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerDay = 86'400 * kNsPerSecond;
// What a TOFF's stamp may be off by beyond the spread of the seconds: gpsd's
// wake-up on the sentence's last byte, as a receiver's first byte is stamped.
constexpr std::int64_t kToffStampNs = 1'000'000;
// A pulse's edge is stamped by the kernel, or by gpsd's thread at once.
constexpr std::int64_t kPpsStampNs = 10'000;
// Until a few seconds show how much the timing varies, it is taken to vary as
// much as the worse serial receivers do (as for a receiver read directly).
constexpr std::int64_t kUnseenJitterNs = 10'000'000;

std::int64_t Ns(const timespec& t) { return std::int64_t{t.tv_sec} * kNsPerSecond + t.tv_nsec; }

timespec FromNs(std::int64_t ns) {
  timespec t{};
  std::int64_t sec = ns / kNsPerSecond;
  std::int64_t rest = ns % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    --sec;
  }
  t.tv_sec = static_cast<time_t>(sec);
  t.tv_nsec = static_cast<long>(rest);
  return t;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t RawClock() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return Ns(now);
}

timespec SystemClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// A limit in whole seconds, rounded up, for messages.
std::string Seconds(std::int64_t ns) { return std::to_string((ns + kNsPerSecond - 1) / kNsPerSecond) + " s"; }

std::string DateText(std::int64_t day) {
  const nmea::CivilDate d = nmea::CivilFromDays(day);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", d.year, d.month, d.day);
  return out;
}

std::string DeviceList(const std::vector<DeviceInfo>& devices) {
  std::string list;
  for (const DeviceInfo& device : devices) {
    if (!device.active) continue;
    list += (list.empty() ? "" : ", ") + device.path;
  }
  return list;
}

// Whether a stamp was made shortly before its line was taken: gpsd sends each
// within the second. One from further back, or from after the line came (the
// clock stepped back since), cannot be placed on the raw clock.
bool Fresh(const Message& message, const timespec& taken) {
  constexpr std::int64_t kStaleNs = 60 * kNsPerSecond;
  const std::int64_t age = Ns(taken) - message.clockNs;
  return message.clockNs > Ns(taken) - kStaleNs && age > -kNsPerSecond;
}

// One second that gpsd stamped: the GPS time and the moment of its stamp.
struct Sample {
  std::int64_t utcNs = 0;
  std::int64_t utcMinusRaw = 0;  // UTC = raw clock + this, by this second
  std::int64_t raw = 0;          // the stamp, on the raw clock
  timespec system{};             // the stamp, on the system clock
};

std::vector<Sample> Confirmed(const std::vector<Sample>& heard) {
  std::vector<nmea::HeardBurst> seconds;
  for (const Sample& s : heard) seconds.push_back(nmea::HeardBurst{s.utcNs, s.raw});
  const std::vector<bool> confirmed = nmea::ConfirmedByNeighbours(seconds);
  std::vector<Sample> kept;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    if (confirmed[i]) kept.push_back(heard[i]);
  }
  return kept;
}

// The PPS edges that the sentences after them name: a TOFF of the same second
// stamped after the edge and within its second. An edge without one may be
// gpsd's guess from an earlier fix, and is not used.
std::vector<Sample> Paired(const std::vector<Sample>& pulses, const std::vector<Sample>& toffs) {
  std::vector<Sample> paired;
  for (const Sample& p : pulses) {
    const bool named = std::any_of(toffs.begin(), toffs.end(), [&p](const Sample& t) {
      return FloorDiv(t.utcNs, kNsPerSecond) == FloorDiv(p.utcNs, kNsPerSecond) && t.raw >= p.raw &&
             t.raw - p.raw < kNsPerSecond;
    });
    if (named) paired.push_back(p);
  }
  return paired;
}

// The reading from confirmed seconds, when enough of them agree (as for a
// receiver: more than half of those heard, and at least half of those wanted).
bool Summarise(const std::vector<Sample>& samples, int wanted, bool pulsed, const ReadSettings& settings,
               nmea::ReceiverReading& reading) {
  if (samples.empty()) return false;
  std::vector<std::int64_t> offsets;
  for (const Sample& s : samples) offsets.push_back(s.utcMinusRaw);
  const nmea::OffsetSummary summary = nmea::SummariseOffsets(offsets, nmea::kBurstAgreementNs);
  const int agreeing = summary.usedCount;
  if ((2 * agreeing <= static_cast<int>(samples.size()) && samples.size() > 1) || 2 * agreeing < wanted) return false;
  const Sample* last = nullptr;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (summary.used[i]) last = &samples[i];
  }
  reading.goodBursts = agreeing;
  reading.droppedBursts += static_cast<int>(samples.size()) - agreeing;
  reading.pulsed = pulsed;
  reading.systemTime = last->system;
  reading.utcNs = last->raw + summary.estimate;
  reading.offsetNs = reading.utcNs - Ns(last->system);
  // The bound reaches every second used, and the stamp's own error beyond it.
  const std::int64_t spread = summary.farthestNs + (pulsed ? kPpsStampNs : kToffStampNs);
  reading.uncertaintyNs = agreeing < nmea::kAgreeingBursts && !pulsed ? std::max(kUnseenJitterNs, spread) : spread;
  if (!pulsed) reading.uncertaintyNs += settings.delayUncertaintyNs;
  return true;
}

}  // namespace

Clocks SystemClocks() { return Clocks{RawClock, SystemClock}; }

ReadSettings::ReadSettings() : earliestDay(nmea::DaysFromCivil(nmea::BuildDate())) {}

std::string WatchRequest(const std::string& device) {
  const std::string all = R"(?WATCH={"enable":true,"json":true,"pps":true})";
  if (device.empty()) return all;
  // Sent as it is: Session::Open refuses a path that JSON would need escaped.
  // gpsd takes a request of 80 characters at most: a longer path (a
  // /dev/serial/by-id/ name) is not sent, and the reading keeps to that
  // device's reports itself.
  std::string request = all;
  request.insert(request.size() - 1, R"(,"device":")" + device + "\"");
  return request.size() <= kMaxRequestLength ? request : all;
}

bool Session::Open(const Address& address, const Going& going, std::string& status, std::int64_t limitNs) {
  status.clear();
  m_address = address;
  m_release.clear();
  m_devices.clear();
  m_read = false;
  const std::string where = HostPort(address);
  // The request carries the device's path in JSON.
  const bool plain = std::none_of(address.device.begin(), address.device.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!plain) {
    status = "No such device name for gpsd: " + address.device + "\n";
    return false;
  }
  if (!m_connection.Connect(address, limitNs, going, status)) return false;
  // gpsd greets with VERSION, and answers ?WATCH with DEVICES (then WATCH).
  bool greeted = false;
  bool watching = false;
  bool askedDevices = false;
  std::string gpsdSaid;
  const std::int64_t deadline = WaitClockNs() + limitNs;
  for (;;) {
    const std::int64_t left = deadline - WaitClockNs();
    std::string line;
    const Connection::Got got = m_connection.ReadLine(line, std::max<std::int64_t>(left, 0), going);
    if (got == Connection::Got::Stopped) {
      status = "The reading from gpsd was called off.\n";
    } else if (got == Connection::Got::TimedOut) {
      status = greeted ? "gpsd on " + where + " did not answer its request to watch.\n"
                       : "Something on " + where + " took the connection but did not greet as gpsd does.\n";
    } else if (got == Connection::Got::Closed) {
      status = "gpsd on " + where + " closed the connection.\n";
    } else if (got == Connection::Got::TooLong) {
      status = "gpsd on " + where + " sent a line longer than " + std::to_string(kMaxLineLength) + " bytes.\n";
    }
    if (got != Connection::Got::Line) {
      if (askedDevices) status = gpsdSaid;
      break;
    }
    Message message;
    if (!ParseMessage(line, message)) {
      status = "Something on " + where + " sent a line that is not JSON: not gpsd.\n";
      break;
    }
    if (message.kind == Class::Error) {
      status = "gpsd on " + where + " said: " + message.text + "\n";
      // gpsd refuses to watch a device it does not have, without listing
      // those it has: asked for, they make the clearer message.
      if (watching && !askedDevices && !address.device.empty() && m_connection.Send("?DEVICES;", limitNs, going)) {
        askedDevices = true;
        gpsdSaid = status;
        continue;
      }
      break;
    }
    if (!greeted && message.kind == Class::Version) {
      greeted = true;
      m_release = message.release;
      if (!m_connection.Send(WatchRequest(address.device), limitNs, going)) {
        status = "gpsd on " + where + " closed the connection.\n";
        break;
      }
      watching = true;
      continue;
    }
    if (watching && message.kind == Class::Devices) {
      for (const DeviceInfo& device : message.devices) {
        if (device.active) m_devices.push_back(device);
      }
      if (m_devices.empty()) {
        status = "gpsd on " + where + " has no device.\n";
        break;
      }
      if (!address.device.empty() &&
          std::none_of(m_devices.begin(), m_devices.end(),
                       [&address](const DeviceInfo& device) { return device.path == address.device; })) {
        status = "gpsd on " + where + " has no device " + address.device + " (it has " + DeviceList(m_devices) + ").\n";
        break;
      }
      if (askedDevices) {
        status = gpsdSaid;
        break;
      }
      return true;
    }
  }
  m_connection.Close();
  return false;
}

bool Session::Read(const ReadSettings& settings, nmea::ReceiverReading& reading, std::string& status,
                   std::vector<nmea::BurstStamp>* stamps) {
  reading = nmea::ReceiverReading{};
  status.clear();
  if (stamps != nullptr) stamps->clear();
  const std::string where = HostPort(m_address);
  if (!m_connection.IsOpen()) {
    status = "gpsd on " + where + " closed the connection.\n";
    return false;
  }
  // Lines that came since the last reading were stamped by a system clock
  // that may since have been stepped by it: none is used. (Those since the
  // connection opened belong to this reading.)
  if (std::exchange(m_read, true) && !m_connection.DropArrived()) {
    status = "gpsd on " + where + " stopped: the connection closed.\n";
    return false;
  }
  const int wanted = std::max(nmea::kAgreeingBursts, settings.seconds);
  const std::int64_t limit = settings.limitNs > 0 ? settings.limitNs : (wanted + 3) * kNsPerSecond;
  const std::int64_t deadline = WaitClockNs() + limit;
  // Measuring the delay takes the sentences' stamps alone.
  const bool pulses = stamps == nullptr;
  const std::int64_t delayNs = stamps == nullptr ? settings.delayNs : 0;

  std::map<std::string, bool> fix;  // per device: its latest TPV reports a fix with a time
  std::vector<Sample> toffs, pps;
  bool lines = false, tpv = false, noFix = false, outOfRange = false;
  std::string malformed;
  int heard = 0;
  // A second stamped at `rawAt` that began `delay` before its stamp.
  auto accepted = [&](const Message& message, std::vector<Sample>& into, std::int64_t rawAt, std::int64_t delay) {
    std::int64_t utcNs = message.realNs;
    const std::int64_t day = FloorDiv(utcNs, kNsPerDay);
    if (!nmea::InDateWindow(day, settings.earliestDay)) {
      outOfRange = true;
      return false;
    }
    int steps = 0;
    utcNs += (nmea::CorrectWeekRollover(day, settings.earliestDay, steps) - day) * kNsPerDay;
    // gpsd repeats a second now and then: the first one heard stands.
    if (std::any_of(into.begin(), into.end(), [utcNs](const Sample& s) { return s.utcNs == utcNs; })) return false;
    reading.rolloverSteps = std::max(reading.rolloverSteps, steps);
    into.push_back(Sample{utcNs, utcNs - (rawAt - delay), rawAt, FromNs(message.clockNs)});
    return true;
  };
  // Once gpsd sends pulses, the reading waits for edges that the sentences
  // name; steady edges that name none of several seconds disagree with them,
  // and waiting longer will not change that.
  auto enough = [&] {
    const bool sentences = static_cast<int>(Confirmed(toffs).size()) >= wanted;
    if (!pulses || pps.empty()) return sentences;
    const std::vector<Sample> paired = Paired(pps, toffs);
    if (static_cast<int>(Confirmed(paired).size()) >= wanted) return true;
    return paired.empty() && sentences && static_cast<int>(Confirmed(pps).size()) >= nmea::kAgreeingBursts;
  };
  // The named device's sentences and fixes alone; a pulse from any device
  // (gpsd serves /dev/pps0 as one of its own) is used when they name its second.
  auto ofDevice = [this](const Message& message) {
    return m_address.device.empty() || message.device.empty() || message.device == m_address.device;
  };
  auto fail = [&](std::string why) {
    status = std::move(why);
    return false;
  };

  while (!enough()) {
    if (settings.going && !settings.going(heard)) return fail("The reading from gpsd was called off.\n");
    const std::int64_t left = deadline - WaitClockNs();
    if (left <= 0) break;
    std::string line;
    const Connection::Got got = m_connection.ReadLine(
        line, left, [&settings, &heard] { return !settings.going || settings.going(heard); });
    if (got == Connection::Got::TimedOut) break;
    if (got == Connection::Got::Stopped) return fail("The reading from gpsd was called off.\n");
    if (got == Connection::Got::Closed) return fail("gpsd on " + where + " stopped: the connection closed.\n");
    if (got == Connection::Got::TooLong)
      return fail("gpsd on " + where + " sent a line longer than " + std::to_string(kMaxLineLength) + " bytes.\n");
    // The moment the line was taken, on both clocks, to place gpsd's stamps
    // on the raw clock: the system clock may be slewed, never the raw one.
    const std::int64_t before = settings.clocks.raw();
    const timespec system = settings.clocks.system();
    const std::int64_t after = settings.clocks.raw();
    const std::int64_t raw = before + (after - before) / 2;
    Message message;
    if (!ParseMessage(line, message)) return fail("gpsd on " + where + " sent a line that is not JSON.\n");
    // The answers to the request are not yet news of the receiver.
    lines = lines || (message.kind != Class::Watch && message.kind != Class::Devices);
    switch (message.kind) {
      case Class::Error:
        return fail("gpsd on " + where + " said: " + message.text + "\n");
      case Class::Malformed:
        malformed = message.text;
        break;
      case Class::Tpv: {
        if (!ofDevice(message)) break;
        tpv = true;
        const bool fixed = message.mode >= 2 && message.hasTime;
        fix[message.device] = fixed;
        noFix = noFix || !fixed;
        break;
      }
      case Class::Device:
      case Class::Devices:
        for (const DeviceInfo& device : message.devices) {
          auto known = std::find_if(m_devices.begin(), m_devices.end(),
                                    [&device](const DeviceInfo& d) { return d.path == device.path; });
          if (known == m_devices.end()) {
            if (device.active) m_devices.push_back(device);
            continue;
          }
          known->active = device.active;
          if (device.active) continue;
          // The device read is gone: the one named, or the last one gpsd had.
          const bool named = !m_address.device.empty() && device.path == m_address.device;
          if (named || DeviceList(m_devices).empty())
            return fail("gpsd's device " + device.path + " went away.\n");
        }
        break;
      case Class::Toff: {
        if (!ofDevice(message) || !Fresh(message, system)) break;
        const auto it = fix.find(message.device);
        if (it == fix.end() || !it->second) {
          noFix = noFix || it != fix.end();
          break;
        }
        const std::int64_t rawAt = raw - (Ns(system) - message.clockNs);
        // Timed by the delay: the second began that long before the stamp.
        if (accepted(message, toffs, rawAt, delayNs)) {
          if (stamps != nullptr) stamps->push_back(nmea::BurstStamp{toffs.back().utcNs, FromNs(message.clockNs)});
          heard = static_cast<int>(toffs.size());
        }
        break;
      }
      case Class::Pps:
        if (pulses && Fresh(message, system)) accepted(message, pps, raw - (Ns(system) - message.clockNs), 0);
        break;
      case Class::Version:
      case Class::Watch:
      case Class::Other:
        break;
    }
  }

  const std::vector<Sample> confirmedToffs = Confirmed(toffs);
  reading.bursts = static_cast<int>(toffs.size());
  reading.droppedBursts = static_cast<int>(toffs.size() - confirmedToffs.size());
  if (pulses && !pps.empty()) {
    nmea::ReceiverReading pulsed = reading;
    const std::vector<Sample> paired = Paired(pps, toffs);
    const std::vector<Sample> confirmed = Confirmed(paired);
    pulsed.bursts = static_cast<int>(pps.size());
    pulsed.droppedBursts = static_cast<int>(paired.size() - confirmed.size());
    if (Summarise(confirmed, wanted, true, settings, pulsed)) {
      reading = pulsed;
      return true;
    }
    // Steady edges that no sentence names: said beside a time from the sentences.
    reading.pulseDisagreed = paired.empty() && static_cast<int>(Confirmed(pps).size()) >= nmea::kAgreeingBursts;
  }
  if (Summarise(confirmedToffs, wanted, false, settings, reading)) return true;

  if (!lines) return fail("Nothing came from gpsd on " + where + " in " + Seconds(limit) + ".\n");
  if (static_cast<int>(toffs.size()) >= nmea::kAgreeingBursts || !confirmedToffs.empty())
    return fail("Too few seconds from gpsd agree.\n");
  if (!toffs.empty())
    return fail("gpsd on " + where + " timed only " + std::to_string(toffs.size()) + " second" +
                (toffs.size() == 1 ? "" : "s") + " (TOFF) in " + Seconds(limit) + ".\n");
  if (outOfRange)
    return fail("The date from gpsd lies outside the dates it may give (" + DateText(settings.earliestDay) + " to " +
                DateText(settings.earliestDay + nmea::kWeekRolloverDays - 1) + "): refused.\n");
  if (noFix) return fail("The GPS receiver behind gpsd has no fix.\n");
  if (!malformed.empty()) return fail("gpsd on " + where + " sent " + malformed + ".\n");
  if (!tpv) return fail("gpsd on " + where + " reported no fix (TPV) in " + Seconds(limit) + ".\n");
  return fail("gpsd on " + where + " timed no second (TOFF) in " + Seconds(limit) + ".\n");
}

bool ProbeDaemon(const Address& address, std::int64_t limitNs, std::int64_t fixWithinNs, const Going& going,
                 Probe& probe, std::string& status) {
  probe = Probe{};
  status.clear();
  Connection connection;
  if (!connection.Connect(address, limitNs, going, status)) return false;
  const std::string where = HostPort(address);
  const std::int64_t deadline = WaitClockNs() + limitNs;
  bool greeted = false, listed = false;
  std::int64_t fixDeadline = 0;
  for (;;) {
    const std::int64_t until = listed ? fixDeadline : deadline;
    const std::int64_t left = until - WaitClockNs();
    std::string line;
    if (left <= 0 || connection.ReadLine(line, left, going) != Connection::Got::Line) break;
    Message message;
    if (!ParseMessage(line, message)) break;
    if (!greeted && message.kind == Class::Version) {
      greeted = true;
      probe.release = message.release;
      const std::string request =
          fixWithinNs > 0 ? std::string(R"(?WATCH={"enable":true,"json":true})") : std::string("?DEVICES;");
      if (!connection.Send(request, limitNs, going)) break;
    } else if (greeted && !listed && message.kind == Class::Devices) {
      listed = true;
      for (const DeviceInfo& device : message.devices) {
        if (device.active) probe.devices.push_back(device);
      }
      probe.modes.assign(probe.devices.size(), 0);
      if (fixWithinNs <= 0 || probe.devices.empty()) return true;
      fixDeadline = WaitClockNs() + fixWithinNs;
    } else if (listed && message.kind == Class::Tpv) {
      for (std::size_t i = 0; i < probe.devices.size(); ++i) {
        if (probe.devices[i].path == message.device && message.hasTime) probe.modes[i] = std::max(probe.modes[i], message.mode);
      }
      if (std::all_of(probe.modes.begin(), probe.modes.end(), [](int mode) { return mode >= 2; })) return true;
    }
  }
  if (listed) return true;
  status = greeted ? "gpsd on " + where + " did not list its devices.\n"
                   : "Something on " + where + " took the connection but did not greet as gpsd does.\n";
  return false;
}

bool IsFailureText(std::string_view text) {
  constexpr std::string_view kName = "gpsd";
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), kName.begin(), kName.end(), same) != text.end();
}

}  // namespace gpsd
