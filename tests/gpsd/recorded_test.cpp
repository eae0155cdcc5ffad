// What Debian's gpsd 3.22 really sent a watcher, recorded on clocksim's
// receiver (the GPS time 250 ms ahead of the computer's clock; its lines
// whole, each second's burst at the second's start, or paced at 38,400 bps
// 70 ms into the second), served again with its seconds moved to just before
// the test runs: its SKY lines, its spacing, its order of TOFF before TPV, and
// a first DEVICES without the driver, read as they come.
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

// Served up to the tenth TOFF: every stamp then lies in the few seconds
// before the test, where a reader takes it as fresh.
constexpr int kSecondsServed = 10;

std::vector<std::string> Recorded(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  int toffs = 0;
  for (std::string line; std::getline(in, line) && toffs < kSecondsServed;) {
    if (line.find("\"class\":\"TOFF\"") != std::string::npos) ++toffs;
    lines.push_back(line);
  }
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

struct Recording {
  const char* name;
  const char* folder;      // HORALINK_GPSD_FIXTURES, or the real gpsd's tests' own
  const char* file;
  std::int64_t delayNs;    // [Clock] GpsdDelay: gpsd's stamp after the second's start
  const char* driver;      // as the first DEVICES names it
  std::int64_t withinNs;   // how far the reading may be from 250 ms: the spread of the recording's stamps
};

class RecordedGpsd : public ::testing::TestWithParam<Recording> {};

TEST_P(RecordedGpsd, ReadsTheRealDaemonsLines) {
  const Recording& recording = GetParam();
  const std::vector<std::string> recorded = Recorded(std::filesystem::path(recording.folder) / recording.file);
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
  ASSERT_FALSE(script.version.empty());
  ASSERT_FALSE(script.devicesLine.empty());
  const standin::Daemon daemon(script);
  gpsd::Session session;
  std::string status;
  ASSERT_TRUE(session.Open(gpsd::Address{"127.0.0.1", daemon.Port(), ""}, {}, status)) << status;
  EXPECT_EQ(session.Release(), "3.22");
  ASSERT_EQ(session.Devices().size(), 1u);
  EXPECT_EQ(session.Devices()[0].driver, recording.driver);
  gpsd::ReadSettings settings;
  settings.delayNs = recording.delayNs;
  settings.seconds = 4;
  settings.limitNs = 2'000'000'000;
  nmea::ReceiverReading reading;
  ASSERT_TRUE(session.Read(settings, reading, status)) << status;
  // Stamped within the recording's spread of the second's start, the delay taken off.
  EXPECT_NEAR(static_cast<double>(reading.offsetNs), 250e6, static_cast<double>(recording.withinNs));
  EXPECT_LE(std::llabs(reading.offsetNs - 250 * kNsPerMs), reading.uncertaintyNs + 2 * kNsPerMs);
  EXPECT_FALSE(reading.pulsed);
  EXPECT_EQ(reading.droppedBursts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordedGpsd,
    ::testing::Values(
        Recording{"WholeLines", HORALINK_GPSD_FIXTURES, "gpsd-3.22-clocksim.jsonl", 0, "NMEA0183", 2 * kNsPerMs},
        // Recorded on a loaded machine: clocksim's bursts up to 12 ms late.
        Recording{"WholeLinesLoaded", HORALINK_GPSD_REAL_FIXTURES, "whole_lines_offset_250.jsonl", 0, "",
                  13 * kNsPerMs},
        // TOFF stamped when the RMC sentence is complete: 70 ms, and 18 ms on the line.
        Recording{"Paced38400", HORALINK_GPSD_REAL_FIXTURES, "paced_38400_offset_250.jsonl", 88 * kNsPerMs, "",
                  2 * kNsPerMs}),
    [](const ::testing::TestParamInfo<Recording>& recorded) { return std::string(recorded.param.name); });

}  // namespace
