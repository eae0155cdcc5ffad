#include "nmea/receiver.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "nmea/burst.h"
#include "nmea/burst_agreement.h"
#include "nmea/burst_time.h"
#include "nmea/civil_date.h"
#include "win32/clock_seam.h"
#include "win32/kernel_clock.h"

namespace nmea {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kAgreementNs = kBurstAgreementNs;
// What the stamp itself may be off by: the wake-up after the first byte.
constexpr std::int64_t kStampNs = 1 * kNsPerMs;
// Until a few bursts show how much a receiver's timing varies, it is taken to
// vary by as much as the worse serial receivers do.
constexpr std::int64_t kUnseenJitterNs = 10 * kNsPerMs;
constexpr int kBurstsToSeeJitter = 3;
constexpr std::size_t kChunk = 256;

struct Moment {
  std::int64_t raw = 0;
  timespec system{};
};

Moment Now() {
  const std::int64_t before = platform::ReadRawClock();
  const timespec system = platform::ReadClock();
  const std::int64_t after = platform::ReadRawClock();
  return Moment{before + (after - before) / 2, system};
}

std::uint32_t WaitMs(std::int64_t ns) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>((ns + kNsPerMs - 1) / kNsPerMs, 0, 60'000));
}

std::int64_t Ns(const timespec& t) { return std::int64_t{t.tv_sec} * kNsPerSecond + t.tv_nsec; }

struct Sample {
  std::int64_t utcNs = 0;       // the second the burst names
  std::int64_t utcMinusRaw = 0; // UTC = raw clock + this, by this burst
  Moment at;                    // its first byte
};

// What was heard, for the words of a failure.
struct Tally {
  bool bytes = false;
  bool checksummed = false;
  bool noPulse = false;  // good bursts, but a pulse was required and none marked them
  bool unconfirmed = false;  // good bursts, but no run of them that agree with each other
  bool pulseDisagrees = false;  // ...though the pulse was steady
  int verdicts[kBurstVerdicts] = {};
};

// What a person is told when there is no reading, most telling first.
constexpr const char* kNothingArrived = "Nothing arrived from the GPS receiver.\n";
constexpr const char* kNoValidSentence = "No valid sentence from the GPS receiver.\n";
constexpr const char* kTooFewAgree = "Too few bursts from the GPS receiver agree.\n";
constexpr const char* kNoPulse = "No pulse per second from the GPS receiver on carrier detect.\n";
constexpr const char* kNoFix = "The GPS receiver has no fix.\n";
constexpr const char* kNoDate = "The GPS receiver sends no date (RMC or ZDA).\n";
constexpr const char* kContradict = "The GPS receiver's sentences contradict each other.\n";
constexpr const char* kNoTime = "The GPS receiver sends no time (RMC, ZDA, GGA or GNS).\n";
constexpr const char* kNoCompleteBurst = "No complete burst from the GPS receiver.\n";
constexpr const char* kPortFailed = "The GPS receiver's port failed.\n";
// Its dates are in the text: told apart by its beginning.
constexpr std::string_view kOutOfRangeStart = "The GPS receiver's date lies outside ";
constexpr const char* kFailures[] = {kNothingArrived, kNoValidSentence, kTooFewAgree, kNoPulse,
                                     kNoFix,          kNoDate,          kContradict,  kNoTime,
                                     kNoCompleteBurst, kPortFailed, kPulseDisagrees};

std::string OutOfRange(std::int64_t earliestDay) {
  auto text = [](std::int64_t day) {
    const CivilDate d = CivilFromDays(day);
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", d.year, d.month, d.day);
    return std::string(out);
  };
  return std::string(kOutOfRangeStart) + "the dates it may give (" + text(earliestDay) + " to " +
         text(earliestDay + kWeekRolloverDays - 1) + "): refused.\n";
}

std::string Failure(const Tally& tally, int good, std::int64_t earliestDay) {
  auto seen = [&](BurstVerdict v) { return tally.verdicts[static_cast<int>(v)] > 0; };
  if (!tally.bytes) return kNothingArrived;
  if (!tally.checksummed) return kNoValidSentence;
  if (good > 0) return kTooFewAgree;
  if (tally.pulseDisagrees) return kPulseDisagrees;
  if (tally.noPulse) return kNoPulse;
  if (tally.unconfirmed) return kTooFewAgree;
  if (seen(BurstVerdict::OutOfRange)) return OutOfRange(earliestDay);
  if (seen(BurstVerdict::NoFix)) return kNoFix;
  if (seen(BurstVerdict::NoDate)) return kNoDate;
  if (seen(BurstVerdict::Disagree)) return kContradict;
  if (seen(BurstVerdict::NoSentence)) return kNoTime;
  return kNoCompleteBurst;
}

}  // namespace

ReceiverSettings::ReceiverSettings() : earliestDay(DaysFromCivil(BuildDate())) {}

Heard ListenForSentence(const PortReader& read, std::uint32_t windowMs) {
  const std::int64_t end = platform::ReadRawClock() + std::int64_t{windowMs} * kNsPerMs;
  std::string line;
  for (std::int64_t left = end - platform::ReadRawClock(); left > 0; left = end - platform::ReadRawClock()) {
    char buffer[kChunk];
    std::size_t count = sizeof buffer;
    if (!read(buffer, count, WaitMs(left))) return Heard::PortFailed;
    for (std::size_t i = 0; i < count; ++i) {
      if (buffer[i] != '\n') {
        if (line.size() <= kMaxSentenceLength + kLineSlack) line.push_back(buffer[i]);
        continue;
      }
      const std::string_view sentence = SentenceOfLine(line);
      if (line.size() <= kMaxSentenceLength + kLineSlack && RecogniseSentence(sentence)) return Heard::Sentence;
      line.clear();
    }
  }
  return Heard::Nothing;
}

bool ReadReceiver(const PortReader& read, const ReceiverSettings& settings,
                  ReceiverReading& reading, std::string& status, std::vector<BurstStamp>* stamps) {
  reading = ReceiverReading{};
  status.clear();
  if (stamps != nullptr) stamps->clear();
  // However few bursts a run asks for, it takes none until a run of them has
  // shown that the receiver agrees with itself.
  const int wanted = std::max(kAgreeingBursts, settings.bursts);
  const std::int64_t start = platform::ReadRawClock();
  // The first burst heard may have been under way when the port opened (it is
  // not timed), a second for one burst that its neighbours do not confirm
  // (it breaks their run), and a second more to spare. A receiver that agrees
  // with itself is read in about three seconds, which buy the certainty that
  // one burst cannot give.
  std::int64_t deadline = start + (wanted + 3) * kNsPerSecond;
  BurstCollector collector(start);
  Tally tally;
  std::vector<Sample> samples;
  // The bursts timed by the pulse: those it marked by an edge that the edges
  // after it have shown to be trusted.
  auto pulsedOf = [&settings](const std::vector<Sample>& timed) {
    std::vector<Sample> pulsed;
    for (const Sample& s : timed) {
      // A receiver giving several fixes a second names a fraction (.2, .5):
      // the pulse marks the whole second that fraction is counted from.
      const std::int64_t fraction = ((s.utcNs % kNsPerSecond) + kNsPerSecond) % kNsPerSecond;
      if (const std::optional<std::int64_t> second = settings.pulse->SecondBefore(s.at.raw - fraction)) {
        pulsed.push_back(Sample{s.utcNs, s.utcNs - fraction - *second, s.at});
      }
    }
    return pulsed;
  };
  // The bursts that their neighbours confirm (burst_agreement.h).
  auto confirmedOf = [](const std::vector<Sample>& heard) {
    std::vector<HeardBurst> bursts;
    for (const Sample& s : heard) bursts.push_back(HeardBurst{s.utcNs, s.at.raw});
    const std::vector<bool> confirmed = ConfirmedByNeighbours(bursts);
    std::vector<Sample> kept;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      if (confirmed[i]) kept.push_back(heard[i]);
    }
    return kept;
  };
  // Once the pulse is seen (or when it is required), the reading waits for
  // bursts it marks; a steady pulse that marked none of several bursts
  // disagrees with them, and waiting longer will not change that.
  auto enough = [&] {
    const std::vector<Sample> confirmed = confirmedOf(samples);
    const bool pulse = settings.pulse != nullptr && (settings.pulseRequired || settings.pulse->Seen());
    if (!pulse) return static_cast<int>(confirmed.size()) >= wanted;
    const std::size_t marked = pulsedOf(confirmed).size();
    if (static_cast<int>(marked) >= wanted) return true;
    return marked == 0 && settings.pulse->Steady() && static_cast<int>(confirmed.size()) >= std::max(wanted, 2);
  };

  while (!enough()) {
    Moment now = Now();
    if (now.raw >= deadline) break;
    const std::int64_t until = std::min(collector.EndsAt().value_or(deadline), deadline);
    char buffer[kChunk];
    std::size_t count = sizeof buffer;
    if (!read(buffer, count, WaitMs(until - now.raw))) {
      status = kPortFailed;
      return false;
    }
    now = Now();
    if (settings.pulse != nullptr) settings.pulse->Look();
    if (count > 0) {
      tally.bytes = true;
      collector.Add(std::string_view(buffer, count), now.raw, now.system);
    } else {
      collector.Quiet(now.raw);
    }
    while (std::optional<Burst> burst = collector.Next()) {
      tally.checksummed = tally.checksummed || burst->checksummedLines > 0;
      if (!burst->afterGap) continue;
      ++reading.bursts;
      const BurstTime time = TimeOfBurst(burst->sentences, settings.earliestDay);
      ++tally.verdicts[static_cast<int>(time.verdict)];
      if (time.verdict != BurstVerdict::Good) continue;
      // The range is checked before the multiplication, which would wrap for
      // a date some centuries on.
      std::int64_t utcNs = 0;
      if (__builtin_mul_overflow(time.utcMs, kNsPerMs, &utcNs)) {
        ++tally.verdicts[static_cast<int>(BurstVerdict::OutOfRange)];
        continue;
      }
      // A receiver that pauses long inside its burst sends the rest as what
      // looks like a burst of its own, naming the same second: not a new one.
      if (!samples.empty() && samples.back().utcNs == utcNs) continue;
      reading.rolloverSteps = std::max(reading.rolloverSteps, time.rolloverSteps);
      // Timed for now by the receiver's delay; by the pulse below, once the
      // edges after it have shown which of them to trust.
      samples.push_back(Sample{utcNs, utcNs - (burst->firstByteRaw - settings.delayNs),
                               Moment{burst->firstByteRaw, burst->firstByteSystem}});
      if (stamps != nullptr) stamps->push_back(BurstStamp{utcNs, burst->firstByteSystem});
      // A receiver with a two-second cycle needs twice the time for its run.
      if (samples.size() >= 2 && samples.back().utcNs - samples[samples.size() - 2].utcNs == 2 * kNsPerSecond) {
        deadline = std::max(deadline, start + (2 * wanted + 3) * kNsPerSecond);
      }
    }
  }

  // A burst its neighbours do not confirm is dropped, and counted.
  std::vector<Sample> confirmed = confirmedOf(samples);
  reading.droppedBursts = static_cast<int>(samples.size() - confirmed.size());
  tally.unconfirmed = !samples.empty() && confirmed.empty();
  samples = std::move(confirmed);
  if (settings.pulse != nullptr) {
    std::vector<Sample> pulsed = pulsedOf(samples);
    if (!pulsed.empty()) {
      samples = std::move(pulsed);
      reading.pulsed = true;
    } else if (settings.pulseRequired) {
      tally.noPulse = !samples.empty();
      tally.pulseDisagrees = tally.noPulse && settings.pulse->Steady();
      samples.clear();
    } else {
      reading.pulseDisagreed = !samples.empty() && settings.pulse->Steady();
    }
  }
  if (samples.empty()) {
    status = Failure(tally, 0, settings.earliestDay);
    return false;
  }
  std::vector<std::int64_t> offsets;
  for (const Sample& s : samples) offsets.push_back(s.utcMinusRaw);
  const OffsetSummary summary = SummariseOffsets(offsets, kAgreementNs);
  const int agreeing = summary.usedCount;
  reading.droppedBursts += static_cast<int>(samples.size()) - agreeing;
  if (2 * agreeing <= static_cast<int>(samples.size()) && samples.size() > 1) {
    status = Failure(tally, agreeing, settings.earliestDay);
    return false;
  }
  if (2 * agreeing < wanted) {
    status = Failure(tally, agreeing, settings.earliestDay);
    return false;
  }
  const Sample* last = nullptr;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (summary.used[i]) last = &samples[i];
  }
  const std::int64_t utcMinusRaw = summary.estimate;
  reading.goodBursts = agreeing;
  reading.systemTime = last->at.system;
  reading.utcNs = last->at.raw + utcMinusRaw;
  reading.offsetNs = reading.utcNs - Ns(last->at.system);
  // The bound reaches every sample used, however the others lie, and the
  // stamp's own error beyond it. A pulse varies by far less than a burst's
  // first byte: its edges' spread is its bound however few there were.
  const std::int64_t spread = summary.farthestNs + kStampNs;
  reading.uncertaintyNs = agreeing < kBurstsToSeeJitter && !reading.pulsed ? std::max(kUnseenJitterNs, spread) : spread;
  // Timed by the bursts, the reading is as right as the delay taken off them.
  if (!reading.pulsed) reading.uncertaintyNs += settings.delayUncertaintyNs;
  return true;
}

bool IsReceiverFailure(std::string_view status) {
  return status.starts_with(kOutOfRangeStart) ||
         std::any_of(std::begin(kFailures), std::end(kFailures),
                     [status](const char* text) { return status == text; });
}

std::string RolloverNote(int steps) {
  if (steps <= 0) return {};
  return "The receiver's date was " + std::to_string(steps * 1024) +
         " weeks behind (its week-number fault): corrected.\n";
}

}  // namespace nmea
