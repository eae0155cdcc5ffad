// The simulated NMEA receiver: its bursts, their timing on paced and unpaced
// lines, its faults, and its command line.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "case_names.h"
#include "nmea/burst_time.h"
#include "nmea/civil_date.h"
#include "nmea/sentence.h"
#include "sim/clocksim_options.h"
#include "sim/nmea_burst_text.h"
#include "sim/program_side.h"
#include "sim/sim_receiver.h"

namespace {

using namespace std::chrono_literals;
using sim::SentenceMix;

// Splits at each CR LF and leaves the pair out of the lines. A tail without one fails the
// expectation and is not returned. Empty text passes and gives no lines, so callers check for that
// themselves.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "every sentence ends in CR LF";
  return lines;
}

// A line that does not parse fails the test but is left out, so the result can be shorter than the
// burst.
std::vector<nmea::Sentence> Parsed(const std::string& text) {
  std::vector<nmea::Sentence> sentences;
  for (const std::string& line : LinesOf(text)) {
    auto s = nmea::ParseSentence(line);
    EXPECT_TRUE(s.has_value()) << line;
    if (s) sentences.push_back(*s);
  }
  return sentences;
}

// 2026-12-31 23:59:59 UTC: the next second is another day and year.
constexpr std::int64_t kLastSecondOf2026 = 20818LL * 86400 + 86399;

// What tells one mix from another: the types of its first and last sentence and the talker of the
// first.
struct MixCase {
  const char* name;
  SentenceMix mix;
  nmea::SentenceType first;
  nmea::SentenceType last;
  const char* talker;
};

class BurstMix : public testing::TestWithParam<MixCase> {};

TEST_P(BurstMix, NamesItsSecondWithTheDate) {
  const MixCase& c = GetParam();
  const std::string text = sim::NmeaBurstText(c.mix, kLastSecondOf2026, {});
  const auto sentences = Parsed(text);
  // An assertion, not an expectation, since front() and back() below must not be called on an
  // empty vector.
  ASSERT_FALSE(sentences.empty());
  EXPECT_EQ(sentences.front().type, c.first);
  EXPECT_EQ(sentences.back().type, c.last);
  EXPECT_EQ(sentences.front().talker, c.talker);
  for (const std::string& line : LinesOf(text)) EXPECT_LE(line.size(), nmea::kMaxSentenceLength) << line;
  // The start of 2026 is the earliest day the burst may name. The burst's own day is 364 days
  // later, so no rollover correction is called for.
  const nmea::BurstTime time = nmea::TimeOfBurst(sentences, nmea::DaysFromCivil({2026, 1, 1}));
  ASSERT_EQ(time.verdict, nmea::BurstVerdict::Good);
  EXPECT_EQ(time.utcMs, kLastSecondOf2026 * 1000);
  EXPECT_EQ(nmea::TimeOfBurst(Parsed(sim::NmeaBurstText(c.mix, kLastSecondOf2026 + 1, {})),
                              nmea::DaysFromCivil({2026, 1, 1}))
                .utcMs,
            (kLastSecondOf2026 + 1) * 1000)
      << "midnight and the new year";
}

TEST_P(BurstMix, FaultsSpoilWhatTheySay) {
  const MixCase& c = GetParam();
  const std::int64_t earliest = nmea::DaysFromCivil({2026, 1, 1});
  sim::BurstFaults noFix;
  noFix.noFix = true;
  // Parsed() expects these sentences to be well formed, so the verdict has to come from what they
  // say and not from their being unreadable.
  EXPECT_EQ(nmea::TimeOfBurst(Parsed(sim::NmeaBurstText(c.mix, kLastSecondOf2026, noFix)), earliest).verdict,
            nmea::BurstVerdict::NoFix);

  // A GPS week number of ten bits wraps after 1024 weeks, or 7168 days, which turns 2026-12-31
  // into 2007-05-17. That is before the earliest day, so one step forward brings the right date
  // back.
  sim::BurstFaults rollover;
  rollover.weekRollover = true;
  const auto back = Parsed(sim::NmeaBurstText(c.mix, kLastSecondOf2026, rollover));
  const nmea::BurstTime corrected = nmea::TimeOfBurst(back, earliest);
  EXPECT_EQ(corrected.rolloverSteps, 1);
  EXPECT_EQ(corrected.utcMs, kLastSecondOf2026 * 1000);

  sim::BurstFaults bad;
  bad.badChecksums = true;
  // Goes over the raw lines, because Parsed() would fail the test on a sentence that is refused.
  for (const std::string& line : LinesOf(sim::NmeaBurstText(c.mix, kLastSecondOf2026, bad))) {
    EXPECT_FALSE(nmea::ChecksumValid(line)) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, BurstMix,
    testing::Values(MixCase{"MultiGnss", SentenceMix::MultiGnss, nmea::SentenceType::RMC, nmea::SentenceType::Other, "GN"},
                    MixCase{"OlderGp", SentenceMix::OlderGp, nmea::SentenceType::GGA, nmea::SentenceType::RMC, "GP"},
                    MixCase{"Timing", SentenceMix::Timing, nmea::SentenceType::GGA, nmea::SentenceType::ZDA, "GP"}),
    [](const testing::TestParamInfo<MixCase>& param) { return std::string(param.param.name); });

// Wall-clock time, since arrivals are compared with the UTC times that the bursts name. A steady
// clock has no such relation to UTC.
std::int64_t RealNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Reads one whole burst: when its first byte and its last arrived.
struct Heard {
  std::string text;
  // Both times stay 0 when nothing was heard, so tests check text before they use them.
  std::int64_t firstNs = 0;
  std::int64_t lastNs = 0;
};

// Everything up to a quiet gap, with when its first and last bytes arrived.
Heard ReadBurst(simtest::ProgramSide& side) {
  Heard heard;
  for (;;) {
    // The first byte may take as long as kPatience. After it, 200 ms of silence end the burst: far
    // more than the millisecond between bytes at 9600 baud, yet it has to be shorter than the
    // pause before the next burst.
    if ((side.WaitFor(POLLIN, heard.text.empty() ? simtest::kPatience : 200ms) & POLLIN) == 0) break;
    // Taken once the bytes are there and before they are read. All the bytes of one read share
    // this time.
    const std::int64_t now = RealNs();
    char buffer[4096];
    const ssize_t n = ::read(side.Fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    if (heard.text.empty()) heard.firstNs = now;
    heard.lastNs = now;
    heard.text.append(buffer, static_cast<std::size_t>(n));
  }
  return heard;
}

// Opened at any moment, the port may be in a burst's middle: the rest of
// that one is read and dropped, so that the next is heard from its start.
void SkipToNextBurst(simtest::ProgramSide& side) { ReadBurst(side); }

TEST(SimReceiver, PacedBurstsCrossTheLineAtItsSpeedAndNothingIsSent) {
  sim::ReceiverConfig config;
  config.mix = SentenceMix::OlderGp;
  config.delay = 120ms;
  config.offset = 250ms;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  simtest::ProgramSide side(receiver.DevicePath());
  ASSERT_TRUE(side.IsOpen());
  // Set before a burst is timed, as the least spread expected below is worked out for 9600 baud
  // and 10 bits a byte.
  ASSERT_TRUE(side.SetLine(B9600, CS8));
  SkipToNextBurst(side);
  const Heard burst = ReadBurst(side);
  ASSERT_FALSE(burst.text.empty());
  const auto sentences = Parsed(burst.text);
  const nmea::BurstTime time = nmea::TimeOfBurst(sentences, nmea::DaysFromCivil(nmea::BuildDate()));
  ASSERT_EQ(time.verdict, nmea::BurstVerdict::Good);
  // Its first byte came `delay` after the start of the second it names, in the
  // receiver's time (the system's plus the offset).
  const std::int64_t firstInReceiverTime = burst.firstNs + 250'000'000;
  // With an offset of 250 ms, the receiver's 12:00:00.000 is the system's 11:59:59.750. A first
  // byte at 11:59:59.870 is then 12:00:00.120 to the receiver, late by the 120 ms of delay.
  const std::int64_t lateBy = firstInReceiverTime - time.utcMs * 1'000'000;
  EXPECT_GE(lateBy, 120'000'000);
  // The 40 ms leave room for the byte's own time on the line and for the scheduler.
  EXPECT_LT(lateBy, 120'000'000 + 40'000'000);
  // 10 bits a byte at 9600: about a millisecond each.
  const std::int64_t spread = burst.lastNs - burst.firstNs;
  // The first byte's arrival starts the count, so n bytes have n - 1 gaps. A tenth is allowed off:
  // 100 bytes must spread over more than 92.8 ms.
  EXPECT_GT(spread, static_cast<std::int64_t>(burst.text.size() - 1) * 1'041'666 * 9 / 10);
  // ProgramSide makes the line raw, which turns the terminal's echo off. With echo on, the bursts
  // themselves could come back to the receiver.
  EXPECT_TRUE(receiver.Received().empty());
}

TEST(SimReceiver, UnpacedBurstsArriveAtOnce) {
  sim::ReceiverConfig config;
  config.paced = false;
  config.delay = 30ms;
  sim::SimReceiver receiver(config);
  ASSERT_TRUE(receiver.Start());
  simtest::ProgramSide side(receiver.DevicePath());
  // The speed is set here too, to show that an unpaced receiver pays no heed to it. On a port that
  // did not open this fails and ends the test.
  ASSERT_TRUE(side.SetLine(B9600, CS8));
  SkipToNextBurst(side);
  const Heard burst = ReadBurst(side);
  ASSERT_FALSE(burst.text.empty());
  // Taking the delay off gives the moment the second began, and the division drops the rest: a
  // first byte at 5.031 s becomes 5.001 and names second 5.
  EXPECT_EQ(burst.text, sim::NmeaBurstText(SentenceMix::MultiGnss, (burst.firstNs - 30'000'000) / 1'000'000'000, {}));
  EXPECT_LT(burst.lastNs - burst.firstNs, 50'000'000) << "a paced one would take half a second";
}

TEST(ClocksimNmeaOptions, LandInTheReceiversSettings) {
  // Values are given both after an equals sign and as the next argument, so both forms are
  // covered, a negative one included.
  std::vector<const char*> args = {"clocksim", "--nmea=timing", "--burst-delay", "85", "--jitter=4",
                                   "--offset", "-800", "--no-fix", "--bad-checksums", "--week-rollover"};
  sim::ClocksimOptions o;
  std::string error;
  ASSERT_TRUE(sim::ParseClocksimArgs(static_cast<int>(args.size()), args.data(), o, &error)) << error;
  EXPECT_TRUE(o.nmea);
  EXPECT_EQ(o.receiver.mix, SentenceMix::Timing);
  EXPECT_EQ(o.receiver.delay, 85ms);
  EXPECT_EQ(o.receiver.jitter, 4ms);
  EXPECT_EQ(o.receiver.offset, -800ms);
  EXPECT_TRUE(o.receiver.paced);
  EXPECT_TRUE(o.receiver.faults.noFix);
  EXPECT_TRUE(o.receiver.faults.badChecksums);
  EXPECT_TRUE(o.receiver.faults.weekRollover);

  std::vector<const char*> unpaced = {"clocksim", "--nmea=gp", "--unpaced"};
  ASSERT_TRUE(sim::ParseClocksimArgs(3, unpaced.data(), o, &error)) << error;
  EXPECT_FALSE(o.receiver.paced);
  EXPECT_EQ(o.receiver.mix, SentenceMix::OlderGp);

  // The same options object has been through two parses by now. Paced, the mix, the delay and
  // noFix must all be back at their defaults, so nothing may carry over from an earlier command
  // line.
  std::vector<const char*> plain = {"clocksim", "--nmea"};
  ASSERT_TRUE(sim::ParseClocksimArgs(2, plain.data(), o, &error)) << error;
  EXPECT_TRUE(o.receiver.paced);
  EXPECT_EQ(o.receiver.mix, SentenceMix::MultiGnss);
  EXPECT_EQ(o.receiver.delay, 70ms);
  EXPECT_FALSE(o.receiver.faults.noFix);

  // A mix that is not known, a delay out of range, and a value given to a switch that takes none.
  for (const char* bad : {"--nmea=sirf", "--burst-delay=901", "--no-fix=1"}) {
    std::vector<const char*> refused = {"clocksim", bad};
    EXPECT_FALSE(sim::ParseClocksimArgs(2, refused.data(), o, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
