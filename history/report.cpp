/*
 * Reads the history for a time span and prints it either as a summary or as CSV. ShowHistory
 * drives it: it turns the span into a start time, gathers the records from one or more files and
 * hands them to one of the two writers. The summary makes one pass to collect counts and sums,
 * prints from those, and then has the drift and the held frequency worked out from the same
 * records. Both writers expect the records oldest first, as ReadAll sorts them, and neither
 * changes them.
 */
#include "history/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>

#include "history/drift.h"
#include "history/store.h"

namespace history {

namespace {

// Whole seconds go through the calendar and the remainder is appended as three digits: 1500
// becomes 1970-01-01T00:00:01.500Z.
std::string UtcText(std::int64_t timeMs) {
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(timeMs % 1000));
  return text;
}

// An unknown value gives an empty text, which keeps it apart from a measured 0.000.
std::string Number(const std::optional<double>& value) {
  if (!value) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *value);
  return text;
}

// RFC 4180: a field with a comma, quote or line break goes in quotes, its
// quotes doubled. A leading character a spreadsheet would take for a formula
// is left as it is: these are our own texts and port names, not formulas.
std::string Field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The frequency the kernel was left holding by the latest run that knew it,
// and how far it ranged: what the hold has made of the drift.
void WriteHeldFrequency(std::ostream& out, const std::vector<Record>& records) {
  const Record* latest = nullptr;
  double lowest = 0;
  double highest = 0;
  int known = 0;
  for (const Record& r : records) {
    if (!r.freqPpm) continue;
    // The first known value seeds both ends. Starting from 0 would pull zero into the range: 12
    // and 15 ppm would show as 0 to 15.
    lowest = known == 0 ? *r.freqPpm : std::min(lowest, *r.freqPpm);
    highest = known == 0 ? *r.freqPpm : std::max(highest, *r.freqPpm);
    ++known;
    latest = &r;
  }
  if (!latest) {
    out << "Frequency held: none recorded\n";
    return;
  }
  char line[200];
  std::snprintf(line, sizeof line, "Frequency held: %+.3f ppm after the run of ", *latest->freqPpm);
  out << line << UtcText(latest->timeMs);
  std::snprintf(line, sizeof line, " (%+.3f to %+.3f ppm over %d run%s)\n", lowest, highest, known,
                known == 1 ? "" : "s");
  out << line;
}

}  // namespace

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  std::int64_t count = 0;
  // Parsing stops at the first character that is not a digit, and what is left is the unit: "90s"
  // gives 90 and "s". A number too large for 64 bits comes back as an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end == text.data() || count <= 0) return std::nullopt;
  const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  std::int64_t perUnit = 0;
  if (unit.empty() || unit == "s") {
    perUnit = 1000;
  } else if (unit == "m") {
    perUnit = 60'000;
  } else if (unit == "h") {
    perUnit = 3'600'000;
  } else if (unit == "d") {
    perUnit = 86'400'000;
  } else if (unit == "w") {
    perUnit = 7 * 86'400'000LL;
  } else {
    return std::nullopt;
  }
  // Nothing lies before 1970: a longer span is a mistake, not "everything".
  if (count > NowMs() / perUnit) return std::nullopt;
  // The check above divides instead of multiplying, so this product is at most the present time
  // and cannot overflow.
  return count * perUnit;
}

void WriteSummary(std::ostream& out, const std::vector<Record>& records) {
  std::map<std::string, int> causes;
  std::map<std::string, int> outcomes;
  int failures = 0;
  int dryRuns = 0;
  double sum = 0;
  double squares = 0;
  double largest = 0;
  int offsets = 0;
  for (const Record& r : records) {
    ++outcomes[std::string(OutcomeName(r.outcome))];
    if (r.dryRun) ++dryRuns;
    if (r.outcome == Outcome::Failed) {
      ++failures;
      ++causes[r.cause.empty() ? "(no cause given)" : r.cause];
    }
    // A failed run's offset stays out of the statistics even when it has one; a dry run's counts,
    // since it was measured all the same.
    if (r.offsetMs && r.outcome != Outcome::Failed) {
      ++offsets;
      sum += *r.offsetMs;
      squares += *r.offsetMs * *r.offsetMs;
      // Compared by size but kept with its sign: after +5, an offset of -8 becomes the largest.
      if (std::fabs(*r.offsetMs) > std::fabs(largest)) largest = *r.offsetMs;
    }
  }
  char line[200];
  out << "Runs: " << records.size();
  if (!records.empty()) {
    out << " (";
    const char* separator = "";
    for (const auto& [name, count] : outcomes) {
      out << separator << name << ' ' << count;
      separator = ", ";
    }
    out << ')';
  }
  out << '\n';
  if (!records.empty()) {
    out << "From " << UtcText(records.front().timeMs) << " to " << UtcText(records.back().timeMs)
        << '\n';
  }
  if (dryRuns > 0) out << "Dry runs (nothing set): " << dryRuns << '\n';
  out << "Failures: " << failures << '\n';
  std::vector<std::pair<std::string, int>> byCount(causes.begin(), causes.end());
  // The list comes from a map and so starts in alphabetical order; the stable sort keeps that
  // order among causes with equal counts.
  std::stable_sort(byCount.begin(), byCount.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [cause, count] : byCount) {
    // Only the count goes through the fixed buffer; the cause, which may be of any length, goes
    // straight to the stream.
    std::snprintf(line, sizeof line, "%6d  ", count);
    out << line << cause << '\n';
  }
  if (offsets > 0) {
    const double mean = sum / offsets;
    // The sample variance from the running sums: offsets 1 and 3 give sum 4, squares 10 and mean
    // 2, so (10 - 2 * 4) / 1 = 2. A single offset gives 0, as the formula would divide by zero.
    // Rounding can leave a tiny negative figure for nearly equal offsets, which the clamp below
    // keeps from the square root.
    const double variance = offsets > 1 ? (squares - offsets * mean * mean) / (offsets - 1) : 0;
    std::snprintf(line, sizeof line,
                  "Offsets (ms, %d): mean %+.3f, standard deviation %.3f, largest %+.3f\n", offsets,
                  mean, std::sqrt(std::max(variance, 0.0)), largest);
    out << line;
  } else {
    out << "Offsets: none measured\n";
  }
  const Drift drift = DriftOf(records);
  out << "Drift: " << DriftText(drift);
  if (const std::string period = DriftPeriodText(drift); !period.empty()) out << "; " << period;
  out << '\n';
  WriteHeldFrequency(out, records);
}

// The header and the row below list the columns separately, so a change to one needs the same
// change in the other, in the same place.
void WriteCsv(std::ostream& out, const std::vector<Record>& records) {
  out << "time_utc,program,mode,port,kind,outcome,offset_ms,bound_ms,correction_ms,cause,"
         "duration_ms,dry_run,other_service,freq_ppm\r\n";
  for (const Record& r : records) {
    out << UtcText(r.timeMs) << ',' << Field(r.program) << ',' << Field(r.mode) << ','
        << Field(r.port) << ',' << Field(r.kind) << ',' << OutcomeName(r.outcome) << ','
        << Number(r.offsetMs) << ',' << Number(r.boundMs) << ',' << Number(r.correctionMs) << ','
        << Field(r.cause) << ',' << Number(r.durationMs) << ',' << (r.dryRun ? 1 : 0) << ','
        << (r.otherService ? 1 : 0) << ',' << Number(r.freqPpm) << "\r\n";
  }
}

int ShowHistory(const HistoryRequest& request, std::ostream& out, std::ostream& err) {
  // Without a span the start is 0, which takes in everything from 1970 on.
  const std::int64_t since = request.sinceMs ? NowMs() - *request.sinceMs : 0;
  std::string problems;
  const std::vector<Record> records =
      ReadAll(request.path.empty() ? Store::ReadPaths() : std::vector<std::string>{request.path}, since, problems);
  // One unreadable file is enough to end here: nothing is written to `out`, even if other files
  // gave records, so a partial history is not taken for the whole.
  if (!problems.empty()) {
    err << problems;
    return 1;
  }
  if (request.csv) {
    WriteCsv(out, records);
  } else {
    WriteSummary(out, records);
  }
  return 0;
}

}  // namespace history
