// What Debian's gpsd 3.22 really sent a watcher, recorded on clocksim's
// receiver (its lines whole, each second's burst at the second's start, the
// GPS time 250 ms ahead of the computer's clock), served again with its
// seconds moved to just before the test runs: its SKY lines, its spacing and
// its order of TOFF before TPV, read as they come.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpsd/session.h"
#include "stand_in_daemon.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

std::vector<std::string> Recorded() {
  std::ifstream in(std::filesystem::path(HORALINK_GPSD_FIXTURES) / "gpsd-3.22-clocksim.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number after `key` in `line` moved by `shift`; the line as it was without one.
std::string Moved(std::string line, const std::string& key, std::int64_t shift) {
  const std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return line;
  const std::size_t start = at + key.size() + 3;
  std::size_t end = start;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  const std::int64_t value = std::stoll(line.substr(start, end - start));
  return line.replace(start, end - start, std::to_string(value + shift));
}

TEST(RecordedGpsd, ReadsTheRealDaemonsLines) {
  const std::vector<std::string> recorded = Recorded();
  ASSERT_GE(recorded.size(), 20u);
  standin::Script script;
  std::int64_t shift = 0;
  for (const std::string& line : recorded) {
    if (line.find("\"class\":\"VERSION\"") != std::string::npos) {
      script.version = line;
    } else if (line.find("\"class\":\"DEVICES\"") != std::string::npos) {
      script.devicesLine = line;
    } else if (line.find("\"class\":\"WATCH\"") == std::string::npos) {
      if (shift == 0 && line.find("\"clock_sec\":") != std::string::npos) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::size_t at = line.find("\"clock_sec\":") + 12;
        shift = std::int64_t{now.tv_sec} - 12 - std::stoll(line.substr(at));
      }
      script.lines.push_back(Moved(Moved(line, "real_sec", shift), "clock_sec", shift));
    }
  }
  const standin::Daemon daemon(script);
  gpsd::Session session;
  std::string status;
  ASSERT_TRUE(session.Open(gpsd::Address{"127.0.0.1", daemon.Port(), ""}, {}, status)) << status;
  EXPECT_EQ(session.Release(), "3.22");
  ASSERT_EQ(session.Devices().size(), 1u);
  EXPECT_EQ(session.Devices()[0].driver, "NMEA0183");
  gpsd::ReadSettings settings;
  settings.seconds = 4;
  settings.limitNs = 2'000'000'000;
  nmea::ReceiverReading reading;
  ASSERT_TRUE(session.Read(settings, reading, status)) << status;
  // Stamped within a millisecond or two of the second's start.
  EXPECT_NEAR(static_cast<double>(reading.offsetNs), 250e6, 2e6);
  EXPECT_LE(std::llabs(reading.offsetNs - 250 * kNsPerMs), reading.uncertaintyNs + 2 * kNsPerMs);
  EXPECT_FALSE(reading.pulsed);
  EXPECT_EQ(reading.droppedBursts, 0);
}

}  // namespace
