/*
 * Picks one clock out of the history, has its frequency error estimated and puts the result into
 * words. DriftOf comes first: it finds the source of the newest precise reading, hands it to
 * EstimateFrequency with all the records, and copies the answer into a Drift. DriftText and
 * DriftPeriodText work from that Drift alone and never go back to the records.
 */
#include "history/drift.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace history {

namespace {

// The source read precisely last, outside another time service's keeping.
Source LatestSource(const std::vector<Record>& records) {
  // Walks back from the newest record, so the first match wins. The tests for a missing offset or
  // bound must stay ahead of the one that reads the bound's value. Dry runs count here, since they
  // read the clock too.
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (r->otherService || !r->offsetMs || !r->boundMs || *r->boundMs > kPreciseBoundMs) continue;
    if (r->outcome == Outcome::Set || r->outcome == Outcome::Slewed || r->outcome == Outcome::Read)
      return Source{r->port, r->kind};
  }
  return {};
}

// "COM1, command clock", or "COM1 (command clock)" within a sentence.
std::string SourceText(const Source& source, bool inSentence) {
  std::string kind;
  if (source.kind == "command") kind = "command clock";
  else if (source.kind == "nmea") kind = "NMEA receiver";
  else if (source.kind.empty() || source.kind == "unknown") kind = "clock of unknown kind";
  else kind = source.kind;
  return inSentence ? source.port + " (" + kind + ")" : source.port + ", " + kind;
}

// printf into a string as long as it takes (a port's name may be a long path).
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // The first call only measures. The second needs one byte more for the terminating zero, which
  // the resize then cuts off. The arguments are used twice, so strings passed as pointers must
  // outlive both calls.
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

Drift DriftOf(const std::vector<Record>& records) {
  Drift drift;
  drift.source = LatestSource(records);
  // An empty port means no precise reading was found. The Drift goes back with its defaults,
  // TooFew and no readings, and DriftText tells this case by the empty port.
  if (drift.source.port.empty()) return drift;
  const FrequencyEstimate estimate = EstimateFrequency(records, drift.source);
  switch (estimate.state) {
    case FrequencyEstimate::State::TooFew:
      drift.state = Drift::State::TooFew;
      break;
    case FrequencyEstimate::State::Disagree:
      drift.state = Drift::State::Disagree;
      break;
    case FrequencyEstimate::State::NotYetKnown:
      drift.state = Drift::State::NotYetKnown;
      break;
    case FrequencyEstimate::State::Known:
      drift.state = Drift::State::Known;
      break;
  }
  // Copied whatever the state is, so check the state before using the figure. With Disagree the
  // number of readings is the whole chain's, and DriftText prints it.
  drift.ppm = estimate.driftPpm;
  drift.uncertaintyPpm = estimate.boundPpm;
  drift.readings = estimate.readings;
  drift.fromMs = estimate.fromMs;
  drift.toMs = estimate.toMs;
  return drift;
}

std::string DriftText(const Drift& drift) {
  const std::string source = SourceText(drift.source, false);
  // The form with a comma goes where the text already stands in brackets, this one where it does
  // not.
  const std::string named = SourceText(drift.source, true);
  switch (drift.state) {
    case Drift::State::TooFew:
      if (drift.source.port.empty())
        return "not yet known: it needs two precise readings of one clock with nothing else setting the "
               "clock between them";
      return Format("not yet known: it needs two precise readings of %s with nothing else setting the "
                    "clock between them",
                    named.c_str());
    case Drift::State::Disagree:
      return Format("not known: the %d readings of %s do not lie along one line within their bounds",
                    drift.readings, named.c_str());
    case Drift::State::NotYetKnown:
      return Format("not yet known: %+.2f ppm, but within +- %.2f ppm (%d readings of %s)", drift.ppm,
                    drift.uncertaintyPpm, drift.readings, source.c_str());
    case Drift::State::Known:
      break;
  }
  // One ppm is a microsecond a second, over 86400 seconds: -5 ppm makes -0.432, shown as "loses
  // 0.432 s a day". The word carries the sign, so the number is printed without it.
  const double secondsADay = drift.ppm * 86400e-6;
  return Format("%+.2f ppm (+- %.2f ppm, %d readings of %s): the computer's clock %s %.3f s a day", drift.ppm,
                drift.uncertaintyPpm, drift.readings, source.c_str(), secondsADay >= 0 ? "gains" : "loses",
                std::fabs(secondsADay));
}

namespace {

std::string LocalTime(std::int64_t timeMs, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm local{};
  char text[40] = {};
  // When the conversion fails the text stays all zeros, and an empty string is returned.
  if (localtime_r(&seconds, &local)) std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::string DriftPeriodText(const Drift& drift) {
  if (drift.readings < 2 || drift.toMs <= drift.fromMs) return {};
  // Rounded to the nearest second, then to the nearest minute: 3,599,600 ms becomes 3600 s and
  // reads "1 h". Under 60 s the minutes are held at 0, or 45 s would round up to "1 min".
  const long long seconds = static_cast<long long>((drift.toMs - drift.fromMs + 500) / 1000);
  const long long minutes = seconds < 60 ? 0 : (seconds + 30) / 60;
  const long long days = minutes / 1440;
  const long long hours = minutes % 1440 / 60;
  const long long rest = minutes % 60;
  std::string length;
  const auto part = [&length](long long count, const char* unit) {
    if (!length.empty()) length += ' ';
    length += std::to_string(count) + ' ' + unit;
  };
  if (days > 0) part(days, "d");
  if (hours > 0) part(hours, "h");
  // Minutes are left out once there are days: 1580 minutes read "1 d 2 h", not "1 d 2 h 20 min".
  if (rest > 0 && days == 0) part(rest, "min");
  // Reached with nothing written only when the minutes are 0, so the seconds are below 60.
  if (length.empty()) part(seconds, "s");
  // Seconds in the times when the period is shorter than an hour.
  const char* format = minutes < 60 ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M";
  const std::string from = LocalTime(drift.fromMs, format);
  // In both formats the date and the space after it take 11 characters, which is the part compared
  // and cut below.
  std::string to = LocalTime(drift.toMs, format);
  // The end's date only when it is not the start's.
  if (to.size() > 11 && to.compare(0, 11, from, 0, 11) == 0) to.erase(0, 11);
  return std::string("measured over ") + length + ", " + from + " to " + to + " local time";
}

}  // namespace history
