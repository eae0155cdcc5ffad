// Readings through a stand-in daemon serving scripted JSON: the pulse's
// pairs, TOFF less the delay, gpsd's quirks, and every way it can fail.
#include "gpsd/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "stand_in_daemon.h"
#include "nmea/civil_date.h"

namespace {

using standin::Daemon;
using standin::Script;
using standin::Seconds;

constexpr std::int64_t kNsPerUs = 1'000;
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

gpsd::Address AddressOf(const Daemon& daemon, const std::string& device = "") {
  return gpsd::Address{"127.0.0.1", daemon.Port(), device};
}

// A script with a fix, then cycles 1..n of `seconds` (TOFF stamped
// `toffAfterNs` after each second began; PPS at `ppsAfterNs`, when `pps`).
Script Cycles(const Seconds& seconds, int n, std::int64_t toffAfterNs, bool pps, std::int64_t ppsAfterNs = 0) {
  Script script;
  // A fix with a time goes first, so that second 1 is already stamped under a good fix.
  script.lines.push_back(Seconds::Tpv(3, true));
  for (int k = 1; k <= n; ++k) {
    for (std::string& line : seconds.Cycle(k, toffAfterNs, pps, ppsAfterNs)) script.lines.push_back(line);
  }
  return script;
}

// The reading means something only when ok is true; otherwise status says why, whether opening or
// reading failed.
struct Outcome {
  bool ok = false;
  nmea::ReceiverReading reading;
  std::string status;
};

// Opens a session of its own, takes one reading and lets the session go, so tests that need two
// readings from one connection use gpsd::Session themselves. Settings are taken by value, as they
// are filled in below.
Outcome ReadFrom(const Daemon& daemon, gpsd::ReadSettings settings = {}, const std::string& device = "",
                 std::vector<nmea::BurstStamp>* stamps = nullptr) {
  Outcome outcome;
  gpsd::Session session;
  if (!session.Open(AddressOf(daemon, device), {}, outcome.status)) return outcome;
  // Zero counts as not set and becomes 2 s. Tests that wait for a failure pass 300 ms to end
  // sooner.
  if (settings.limitNs == 0) settings.limitNs = 2 * kNsPerSecond;
  // Set over whatever the caller passed. Scripts meant to succeed therefore serve six seconds or
  // more, and one that stops after two falls short.
  settings.seconds = 4;
  outcome.ok = session.Read(settings, outcome.reading, outcome.status, stamps);
  return outcome;
}

TEST(GpsdReading, PulsePairsGiveMicroseconds) {
  // The computer 1.234567 ms behind; each edge stamped 1 to 3 us late by the
  // kernel, the sentences 180 ms after it.
  const std::int64_t offset = 1'234'567;
  const Seconds seconds(offset);
  Script script;
  script.lines.push_back(Seconds::Tpv(3, true));
  // The lateness 1 + k % 3 runs 2, 3, 1, 2, 3, 1 us over the six edges, 2 us on average.
  for (int k = 1; k <= 6; ++k) {
    script.lines.push_back(seconds.Pps(k, (1 + k % 3) * kNsPerUs));
    script.lines.push_back(seconds.Toff(k, 180 * kNsPerMs));
    script.lines.push_back(Seconds::Tpv(3, true));
  }
  const Daemon daemon(script);
  const Outcome got = ReadFrom(daemon);
  ASSERT_TRUE(got.ok) << got.status;
  EXPECT_TRUE(got.reading.pulsed);
  EXPECT_FALSE(got.reading.pulseDisagreed);
  // A late stamp makes the computer look further ahead, so the offset comes out smaller: about
  // 1,234,567 - 2,000 = 1,232,567 ns, give or take the 2 us spread.
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), static_cast<double>(offset - 2 * kNsPerUs),
              static_cast<double>(2 * kNsPerUs));
  // The sentences come 180 ms late and no delay is set, so a bound this small can come from the
  // edges but not from them.
  EXPECT_LE(got.reading.uncertaintyNs, 20 * kNsPerUs);
  // The bound must cover the true error, not merely the scatter of the stamps: the edges' common
  // lateness counts too.
  EXPECT_LE(std::llabs(got.reading.offsetNs - offset), got.reading.uncertaintyNs);
  EXPECT_GE(got.reading.goodBursts, 4);
  // Only the pulses and gpsd's JSON were asked for.
  ASSERT_FALSE(daemon.Requests().empty());
  EXPECT_EQ(daemon.Requests().front(), R"(?WATCH={"enable":true,"json":true,"pps":true})");
}

struct DelayCase {
  const char* name;
  std::int64_t toffAfterNs;  // when gpsd stamps the sentences
  std::int64_t delayNs;      // [Clock] GpsdDelay
  // How far delayNs itself may be wrong; the reading has to carry it into its own bound.
  std::int64_t uncertaintyNs;
};

class ToffDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ToffDelay, TakesTheDelayOffEachStamp) {
  const DelayCase& c = GetParam();
  const std::int64_t offset = -42 * kNsPerMs;  // the computer ahead
  const Seconds seconds(offset);
  // No PPS lines are served, so the sentences have to time the reading.
  const Daemon daemon(Cycles(seconds, 6, c.toffAfterNs, false));
  gpsd::ReadSettings settings;
  settings.delayNs = c.delayNs;
  settings.delayUncertaintyNs = c.uncertaintyNs;
  const Outcome got = ReadFrom(daemon, settings);
  ASSERT_TRUE(got.ok) << got.status;
  EXPECT_FALSE(got.reading.pulsed);
  // The reading is off by what the delay misses, and its bound says so.
  const std::int64_t missed = c.toffAfterNs - c.delayNs;
  // For "uncalibrated" 18 ms is missed, giving -42 - 18 = -60 ms. For "wholeLines" the delay is
  // 0.3 ms too long, so missed is -0.3 ms and the reading -41.7 ms.
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), static_cast<double>(offset - missed), 1e3);
  EXPECT_GE(got.reading.uncertaintyNs, c.uncertaintyNs);
  // What the reading adds of its own is held to 2 ms, so a well-known delay still gives a tight
  // bound.
  EXPECT_LE(got.reading.uncertaintyNs, c.uncertaintyNs + 2 * kNsPerMs);
  // In "wholeLines" the stated uncertainty is zero, yet the reading is 0.3 ms out: its own share
  // of the bound has to cover that.
  EXPECT_LE(std::llabs(got.reading.offsetNs - offset), got.reading.uncertaintyNs);
}

INSTANTIATE_TEST_SUITE_P(Delays, ToffDelay,
                         ::testing::Values(DelayCase{"calibrated", 18 * kNsPerMs, 18 * kNsPerMs, 0},
                                           DelayCase{"wholeLines", 700 * kNsPerUs, 1 * kNsPerMs, 0},
                                           DelayCase{"uncalibrated", 18 * kNsPerMs, 0, kNsPerSecond}),
                         [](const testing::TestParamInfo<DelayCase>& param) { return std::string(param.param.name); });
// Asking for the stamps changes the reading itself: the pulses served are set aside and the delay
// is left in, because the lateness of the sentences is the very thing to be measured.
TEST(GpsdReading, StampsForTheDelayAreTheSentencesAtDelayZero) {
  const Seconds seconds(0);
  const Daemon daemon(Cycles(seconds, 6, 250 * kNsPerMs, true));
  gpsd::ReadSettings settings;
  settings.delayNs = 100 * kNsPerMs;  // not taken off when measuring it
  std::vector<nmea::BurstStamp> stamps;
  const Outcome got = ReadFrom(daemon, settings, "", &stamps);
  ASSERT_TRUE(got.ok) << got.status;
  EXPECT_FALSE(got.reading.pulsed);
  ASSERT_GE(stamps.size(), 4u);
  for (const nmea::BurstStamp& stamp : stamps) {
    // The computer's time of the stamp less the UTC second it names. With the clocks equal this is
    // just the lateness served, so it can be compared exactly in whole nanoseconds.
    const std::int64_t late = std::int64_t{stamp.firstByte.tv_sec} * kNsPerSecond + stamp.firstByte.tv_nsec - stamp.utcNs;
    EXPECT_EQ(late, 250 * kNsPerMs);
  }
  // Had the 100 ms delay been taken off, this would be -150 ms; had the pulses been used, about
  // zero.
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), -250e6, 1e3);
}

TEST(GpsdReading, AFurtherReadingTakesNothingSaidBeforeIt) {
  // After the first reading the clock may have been stepped: what gpsd said
  // meanwhile, stamped by the clock before, is dropped, never read.
  const Seconds seconds(0);
  // Twelve seconds are more than the four that the first reading needs, so the second one does not
  // fail for want of lines served.
  const Daemon daemon(Cycles(seconds, 12, 0, false));
  gpsd::Session session;
  std::string status;
  ASSERT_TRUE(session.Open(AddressOf(daemon), {}, status)) << status;
  gpsd::ReadSettings settings;
  settings.seconds = 4;
  settings.limitNs = 300 * kNsPerMs;
  nmea::ReceiverReading reading;
  ASSERT_TRUE(session.Read(settings, reading, status)) << status;
  EXPECT_FALSE(session.Read(settings, reading, status));
  // The limit was 300 ms, but the message counts in whole seconds and says 1 s. The failure tests
  // below expect the same.
  EXPECT_EQ(status, "Nothing came from gpsd on 127.0.0.1:" + std::to_string(daemon.Port()) + " in 1 s.\n");
}

TEST(GpsdQuirks, PulseWithoutItsSentencesIsNotUsed) {
  // Edge 3's sentences never came: gpsd still names the edge, from its guess.
  const Seconds seconds(5 * kNsPerMs);
  Script script;
  script.lines.push_back(Seconds::Tpv(3, true));
  for (int k = 1; k <= 7; ++k) {
    script.lines.push_back(seconds.Pps(k, 0));
    if (k != 3) script.lines.push_back(seconds.Toff(k, 200 * kNsPerMs));
    script.lines.push_back(Seconds::Tpv(3, true));
  }
  // An edge whose label is a second out, with no sentences of that second.
  script.lines.insert(script.lines.begin() + 2, seconds.Pps(1, 300 * kNsPerMs, 1));
  const Daemon daemon(script);
  const Outcome got = ReadFrom(daemon);
  ASSERT_TRUE(got.ok) << got.status;
  // One edge without sentences and one with a wrong label do not make the reading give up the
  // pulse: the good pairs still time it.
  EXPECT_TRUE(got.reading.pulsed);
  // The mislabelled edge is stamped 300 ms late, so the 1 us allowed here leaves no room for it to
  // have a share in the result.
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), 5e6, 1e3);
}

TEST(GpsdQuirks, PulsesLabelledAwryLeaveTheSentences) {
  // Every edge named a second ahead of the sentences after it: no pair, so the
  // sentences time the reading, and the note says the pulse was not used.
  const Seconds seconds(0);
  Script script;
  script.lines.push_back(Seconds::Tpv(3, true));
  for (int k = 1; k <= 7; ++k) {
    // The last argument moves the second named in the line, not the moment of the edge.
    script.lines.push_back(seconds.Pps(k, 0, 1));
    script.lines.push_back(seconds.Toff(k, 20 * kNsPerMs));
    script.lines.push_back(Seconds::Tpv(3, true));
  }
  const Daemon daemon(script);
  gpsd::ReadSettings settings;
  settings.delayNs = 20 * kNsPerMs;
  const Outcome got = ReadFrom(daemon, settings);
  ASSERT_TRUE(got.ok) << got.status;
  EXPECT_FALSE(got.reading.pulsed);
  // This flag tells pulses that came but did not fit from a receiver that sends none; pulsed is
  // false in both cases.
  EXPECT_TRUE(got.reading.pulseDisagreed);
  // Zero needs both steps: the 20 ms taken off the sentences, and the edges, whose labels are a
  // second out, left alone.
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), 0, 1e3);
}

TEST(GpsdQuirks, SkippedSecondsDuplicatesAndTimelessFixes) {
  const Seconds seconds(7 * kNsPerMs);
  Script script;
  script.lines.push_back(Seconds::Tpv(3, true));
  for (int k : {1, 2, 3, 5, 6, 7}) {  // second 4 skipped
    script.lines.push_back(seconds.Toff(k, 10 * kNsPerMs));
    // The repeat names the same second with the same stamp, so it brings no new evidence and must
    // not upset the run.
    if (k == 2) script.lines.push_back(seconds.Toff(k, 10 * kNsPerMs));  // sent twice
    script.lines.push_back(Seconds::Tpv(3, true));
  }
  // Stamped while the fix has no time: not used, whatever its stamp says.
  script.lines.insert(script.lines.begin() + 1, Seconds::Tpv(3, false));
  // These positions count lines already put in. The script then begins: fix with time, fix without
  // time, TOFF of second 0, fix with time, TOFF of second 1. The odd stamp so falls between the
  // timeless fix and the good one.
  script.lines.insert(script.lines.begin() + 2, seconds.Toff(0, 400 * kNsPerMs));
  script.lines.insert(script.lines.begin() + 3, Seconds::Tpv(3, true));
  const Daemon daemon(script);
  gpsd::ReadSettings settings;
  settings.delayNs = 10 * kNsPerMs;
  const Outcome got = ReadFrom(daemon, settings);
  ASSERT_TRUE(got.ok) << got.status;
  // If second 0 were used it would say 7 - (400 - 10) = -383 ms.
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), 7e6, 1e3);
  // The gap, the repeat and the unused stamp must not widen the bound either.
  EXPECT_LE(got.reading.uncertaintyNs, 2 * kNsPerMs);
}

TEST(GpsdQuirks, AStraySecondIsDropped) {
  const Seconds seconds(0);
  Script script = Cycles(seconds, 6, 10 * kNsPerMs, false);
  script.lines.insert(script.lines.begin() + 4, seconds.Toff(9, 10 * kNsPerMs));  // names a second to come
  const Daemon daemon(script);
  gpsd::ReadSettings settings;
  settings.delayNs = 10 * kNsPerMs;
  const Outcome got = ReadFrom(daemon, settings);
  ASSERT_TRUE(got.ok) << got.status;
  // The stray's label and stamp agree with each other, so the offset below would be right even
  // with it counted. This count is what shows that it was dropped.
  EXPECT_GE(got.reading.droppedBursts, 1);
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), 0, 1e3);
}

TEST(GpsdQuirks, AReceiverBeforeTheBuildDateIsMovedOnByWholeWeekCounts) {
  // 1024 weeks behind: the week-number fault, which gpsd may pass on.
  const Seconds seconds(0, -nmea::kWeekRolloverDays * 86'400);
  const Daemon daemon(Cycles(seconds, 6, 0, false));
  const Outcome got = ReadFrom(daemon);
  ASSERT_TRUE(got.ok) << got.status;
  // One step of 1024 weeks brings the date back; the offset is then measured against the corrected
  // second, hence zero and not some twenty years.
  EXPECT_EQ(got.reading.rolloverSteps, 1);
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), 0, 1e3);
}

struct FailureCase {
  const char* name;
  // A function and not a ready script, because the table's values are built before the tests run,
  // while the Seconds it needs is made inside the test.
  Script (*script)(const Seconds&);
  const char* status;  // with "PORT" for the stand-in's port
  const char* device = "";
  bool prefix = false;  // the status begins so (its dates follow)
};

class GpsdFailures : public ::testing::TestWithParam<FailureCase> {};

// Opening and reading share one status, so a row need not say at which of the two it fails. The
// message is compared whole, its newline included, unless the row asks for its beginning alone.
TEST_P(GpsdFailures, SayWhy) {
  const Seconds seconds(0);
  const Daemon daemon(GetParam().script(seconds));
  gpsd::ReadSettings settings;
  settings.limitNs = 300 * kNsPerMs;
  const Outcome got = ReadFrom(daemon, settings, GetParam().device);
  EXPECT_FALSE(got.ok);
  std::string expected = GetParam().status;
  const std::size_t port = expected.find("PORT");
  // The system picks the port anew for a daemon, so it can be filled in only once the daemon runs.
  if (port != std::string::npos) expected.replace(port, 4, std::to_string(daemon.Port()));
  if (GetParam().prefix) {
    EXPECT_EQ(got.status.rfind(expected, 0), 0u) << got.status;
    EXPECT_EQ(got.status.back(), '\n');
  } else {
    EXPECT_EQ(got.status, expected);
  }
  // horalink-sync prints it as the cause, on standard error, by this.
  EXPECT_TRUE(gpsd::IsFailureText(got.status)) << got.status;
}

// Mode 1 is gpsd's "no fix". Stamps keep coming all the same, enough for a reading, and must not
// be used.
Script NoFix(const Seconds& s) {
  Script script;
  for (int k = 1; k <= 6; ++k) {
    script.lines.push_back(Seconds::Tpv(1, true));
    script.lines.push_back(s.Toff(k, 0));
  }
  return script;
}
// The mode claims a full fix but the TPV has no time, which counts as no fix: the message is the
// same as for NoFix.
Script TimelessFix(const Seconds& s) {
  Script script;
  for (int k = 1; k <= 6; ++k) {
    script.lines.push_back(Seconds::Tpv(3, false));
    script.lines.push_back(s.Toff(k, 0));
  }
  return script;
}
// An "activated" of 0 is how gpsd tells that a device is gone. It comes after one good second,
// while the reading still waits for more.
Script Vanishes(const Seconds& s) {
  Script script = Cycles(s, 1, 0, false);
  script.lines.push_back(R"({"class":"DEVICE","path":"/dev/ttyACM0","activated":0})");
  return script;
}
// Two seconds are fewer than the four asked for, so the reading is still waiting when the
// connection closes.
Script ClosesMidRun(const Seconds& s) {
  Script script = Cycles(s, 2, 0, false);
  script.closeAfter = true;
  return script;
}
Script TooLong(const Seconds& s) {
  Script script = Cycles(s, 1, 0, false);
  // The filling alone is as long as the limit, so the JSON around it takes the line over.
  script.lines.push_back(R"({"class":"SKY","junk":")" + std::string(gpsd::kMaxLineLength, 'x') + "\"}");
  return script;
}
// A raw NMEA sentence, where the reading expects JSON.
Script NotJson(const Seconds& s) {
  Script script = Cycles(s, 1, 0, false);
  script.lines.push_back("$GPRMC,120000.00,A,5130.0000,N,00007.0000,W,0.0,0.0,181226,,,A*00");
  return script;
}
// The default script greets and names its device, then sends nothing. It also serves the row that
// asks for a device the daemon does not have.
Script Silent(const Seconds&) { return Script{}; }
// The receiver has a fix and gpsd is talking, but no TOFF comes: this must be told apart from
// silence.
Script FixWithoutStamps(const Seconds&) {
  Script script;
  for (int k = 1; k <= 3; ++k) script.lines.push_back(Seconds::Tpv(3, true));
  return script;
}
// The same two seconds as in ClosesMidRun, but the connection stays open, so it is the time limit
// that ends the reading and the message counts what came.
Script Stops(const Seconds& s) {
  Script script = Cycles(s, 2, 0, false);  // two seconds, then the receiver is silent
  return script;
}
// The greeting is in order; it is the list of devices that is empty.
Script NoDevice(const Seconds&) {
  Script script;
  script.devices.clear();
  return script;
}
// The daemon's own words go into the status, so the user learns the cause from gpsd itself.
Script Complains(const Seconds&) {
  Script script;
  script.lines.push_back(R"({"class":"ERROR","message":"Can't open /dev/ttyACM0."})");
  return script;
}
Script TooFewAgree(const Seconds& s) {
  Script script;
  script.lines.push_back(Seconds::Tpv(3, true));
  // Four seconds, as many as asked for, and their stamps all give the same offset. The gaps
  // between them, 2, 3 and 2 seconds, are what keeps them from counting as a run; a single skipped
  // second, as tested above, is borne.
  for (int k : {1, 3, 6, 8}) {
    script.lines.push_back(s.Toff(k, 0));
    script.lines.push_back(Seconds::Tpv(3, true));
  }
  return script;
}
Script FarFuture(const Seconds& s) {
  Script script;
  script.lines.push_back(Seconds::Tpv(3, true));
  // Three rollovers are 21,504 days, almost 59 years ahead. The clock given is not used, but the
  // parameter stays so that the function fits the table.
  const Seconds future(0, 3 * nmea::kWeekRolloverDays * 86'400);
  for (int k = 1; k <= 6; ++k) script.lines.push_back(future.Toff(k, 0));
  (void)s;
  return script;
}
Script Ungreeting(const Seconds&) {
  Script script;
  // The connection is taken but no VERSION line comes, as from some other service on that port.
  script.greet = false;
  return script;
}

// Names here become part of the test names. The out-of-range date is compared by its beginning,
// since the dates in the message vary.
INSTANTIATE_TEST_SUITE_P(
    Faults, GpsdFailures,
    ::testing::Values(
        FailureCase{"NoFix", NoFix, "The GPS receiver behind gpsd has no fix.\n"},
        FailureCase{"TpvWithoutTime", TimelessFix, "The GPS receiver behind gpsd has no fix.\n"},
        FailureCase{"DeviceVanishes", Vanishes, "gpsd's device /dev/ttyACM0 went away.\n"},
        FailureCase{"DaemonClosesMidRun", ClosesMidRun, "gpsd on 127.0.0.1:PORT stopped: the connection closed.\n"},
        FailureCase{"LineTooLong", TooLong, "gpsd on 127.0.0.1:PORT sent a line longer than 16384 bytes.\n"},
        FailureCase{"NotJson", NotJson, "gpsd on 127.0.0.1:PORT sent a line that is not JSON.\n"},
        FailureCase{"Silent", Silent, "Nothing came from gpsd on 127.0.0.1:PORT in 1 s.\n"},
        FailureCase{"FixWithoutStamps", FixWithoutStamps,
                    "gpsd on 127.0.0.1:PORT timed no second (TOFF) in 1 s.\n"},
        FailureCase{"ReceiverStops", Stops, "gpsd on 127.0.0.1:PORT timed only 2 seconds (TOFF) in 1 s.\n"},
        FailureCase{"NoDevice", NoDevice, "gpsd on 127.0.0.1:PORT has no device.\n"},
        FailureCase{"NotTheDeviceNamed", Silent,
                    "gpsd on 127.0.0.1:PORT has no device /dev/ttyUSB1 (it has /dev/ttyACM0).\n", "/dev/ttyUSB1"},
        FailureCase{"DaemonComplains", Complains, "gpsd on 127.0.0.1:PORT said: Can't open /dev/ttyACM0.\n"},
        FailureCase{"TooFewAgree", TooFewAgree, "Too few seconds from gpsd agree.\n"},
        FailureCase{"DateOutOfRange", FarFuture, "The date from gpsd lies outside the dates it may give (", "", true},
        FailureCase{"NotGpsd", Ungreeting,
                    "Something on 127.0.0.1:PORT took the connection but did not greet as gpsd does.\n"}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST(GpsdConnection, NoDaemonIsSaidExactly) {
  // A port that nothing listens on: taken from the system, then let go.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at zero, so the system picks a free one; getsockname below then writes it
  // into the same address.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  // Still in network byte order in the address, which outlives the closed socket.
  const std::uint16_t port = ntohs(address.sin_port);
  gpsd::Session session;
  std::string status;
  EXPECT_FALSE(session.Open(gpsd::Address{"127.0.0.1", port, ""}, {}, status));
  EXPECT_EQ(status, "No gpsd answers on 127.0.0.1:" + std::to_string(port) + ".\n");
}

TEST(GpsdConnection, AnUnknownHostIsSaid) {
  gpsd::Session session;
  std::string status;
  // The ending .invalid is reserved and never resolves, so this fails at the lookup and not at the
  // connection.
  EXPECT_FALSE(session.Open(gpsd::Address{"no-such-host.invalid", 2947, ""}, {}, status));
  EXPECT_EQ(status, "The host \"no-such-host.invalid\" of gpsd is not known.\n");
}

TEST(GpsdConnection, ANamedDeviceIsAskedFor) {
  const Seconds seconds(0);
  const Daemon daemon(Cycles(seconds, 6, 0, false));
  const Outcome got = ReadFrom(daemon, {}, "/dev/ttyACM0");
  ASSERT_TRUE(got.ok) << got.status;
  ASSERT_FALSE(daemon.Requests().empty());
  // With its 69 characters this request fits gpsd's 80, so the choice of device can be left to the
  // daemon.
  EXPECT_EQ(daemon.Requests().front(), R"(?WATCH={"enable":true,"json":true,"pps":true,"device":"/dev/ttyACM0"})");
}

TEST(GpsdConnection, ADeviceTooLongToAskForIsKeptToByTheReading) {
  // gpsd takes requests of 80 characters: a /dev/serial/by-id/ name is not
  // sent, every device is watched, and only the named one's seconds count.
  const std::string named = "/dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00";
  const Seconds good(2 * kNsPerMs);
  const Seconds other(400 * kNsPerMs);
  Script script;
  // The path alone has 82 characters, too many even before the rest of the request is added.
  script.devices = {"/dev/ttyACM0", named};
  script.lines = {Seconds::Tpv(3, true, named), Seconds::Tpv(3, true)};
  for (int k = 1; k <= 6; ++k) {
    // The other receiver is 400 ms off and speaks first in each second, so taking whichever stamp
    // comes first would give the wrong one.
    script.lines.push_back(other.Toff(k, 0));
    script.lines.push_back(good.Toff(k, 0, named));
    script.lines.push_back(Seconds::Tpv(3, true));
    script.lines.push_back(Seconds::Tpv(3, true, named));
  }
  const Daemon daemon(script);
  const Outcome got = ReadFrom(daemon, {}, named);
  ASSERT_TRUE(got.ok) << got.status;
  // 2 ms is the named receiver's offset; 400 ms would be the other's.
  EXPECT_NEAR(static_cast<double>(got.reading.offsetNs), 2e6, 1e3);
  ASSERT_FALSE(daemon.Requests().empty());
  EXPECT_EQ(daemon.Requests().front(), R"(?WATCH={"enable":true,"json":true,"pps":true})");
}

TEST(GpsdConnection, CalledOffEndsASilentWaitAtOnce) {
  // The daemon says nothing after its devices; the reading may wait a minute,
  // and ends as soon as it is called off.
  const Daemon daemon(Script{});
  gpsd::Session session;
  std::string status;
  ASSERT_TRUE(session.Open(AddressOf(daemon), {}, status)) << status;
  gpsd::ReadSettings settings;
  settings.limitNs = 60 * kNsPerSecond;
  std::atomic<int> asked{0};
  // True twice, then false from the third call on. The test therefore also needs the wait to ask
  // again and again while nothing arrives, not just once at its start.
  settings.going = [&asked](int) { return ++asked < 3; };
  nmea::ReceiverReading reading;
  EXPECT_FALSE(session.Read(settings, reading, status));
  // The message must differ from that of a silent daemon, since here it was the caller who ended
  // the wait.
  EXPECT_EQ(status, "The reading from gpsd was called off.\n");
}

TEST(GpsdConnection, ProbeTellsTheReleaseDevicesAndFix) {
  Script script;
  script.devices = {"/dev/ttyACM0", "/dev/pps0"};
  // The first device goes from mode 2 to mode 3 while the probe listens; the second stays at 1, no
  // fix.
  script.lines = {Seconds::Tpv(2, true), Seconds::Tpv(3, true), Seconds::Tpv(1, true, "/dev/pps0")};
  const Daemon daemon(script);
  gpsd::Probe probe;
  std::string status;
  ASSERT_TRUE(gpsd::ProbeDaemon(AddressOf(daemon), kNsPerSecond, 300 * kNsPerMs, {}, probe, status)) << status;
  EXPECT_EQ(probe.release, "3.22");
  ASSERT_EQ(probe.devices.size(), 2u);
  EXPECT_EQ(probe.devices[1].path, "/dev/pps0");
  // The modes stand in the order of the devices: 3 for /dev/ttyACM0, 1 for /dev/pps0.
  EXPECT_EQ(probe.modes, (std::vector<int>{3, 1}));
  // Without waiting for fixes: ?DEVICES alone.
  ASSERT_TRUE(gpsd::ProbeDaemon(AddressOf(daemon), kNsPerSecond, 0, {}, probe, status)) << status;
  // The daemon also keeps the first probe's requests, so the second probe's is the last.
  EXPECT_EQ(daemon.Requests().back(), "?DEVICES;");
  // The same probe object is filled again: two devices and not four show that the old list was
  // replaced, not added to.
  EXPECT_EQ(probe.devices.size(), 2u);
}

}  // namespace
