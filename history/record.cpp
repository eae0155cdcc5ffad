/*
 * Stamps a run when it begins and completes its record when it ends, and turns outcomes into the
 * history's words and back. The real-time clock says when the run began and the monotonic one how
 * long it took, so a step of the clock during the run does not distort the duration.
 */
#include "history/record.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace history {

namespace {

// Both look-ups walk this one table, so a word written is read back as the same outcome. The words
// are stored in the history file: after renaming one, older records holding it would be read as
// Failed.
constexpr std::array<std::pair<Outcome, std::string_view>, 5> kOutcomeNames{{
    {Outcome::Set, "set"},
    {Outcome::Slewed, "slewed"},
    {Outcome::Read, "read"},
    {Outcome::Fed, "fed"},
    {Outcome::Failed, "failed"},
}};

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// As the layer's clock calls read it: only "1" asks for a dry run.
bool DryRunAsked() {
  const char* value = std::getenv("HORALINK_DRY_RUN");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

std::string_view OutcomeName(Outcome outcome) {
  for (const auto& [value, name] : kOutcomeNames) {
    if (value == outcome) return name;
  }
  return "failed";
}

std::optional<Outcome> OutcomeNamed(std::string_view name) {
  for (const auto& [value, known] : kOutcomeNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

std::string OneLine(std::string_view text) {
  // Without a line break this is npos, and substr then takes the whole text.
  const std::size_t end = text.find_first_of("\r\n");
  return std::string(text.substr(0, end));
}

RunStamp::RunStamp(std::string program, std::string mode, std::string port, std::string kind)
    : m_startNs(MonotonicNs()) {
  m_record.timeMs = NowMs();
  m_record.program = std::move(program);
  m_record.mode = std::move(mode);
  m_record.port = std::move(port);
  m_record.kind = std::move(kind);
}

Record RunStamp::Finish(Outcome outcome, std::string_view cause) const {
  // A copy is filled in, so the stamp keeps only what was known at the start.
  Record record = m_record;
  record.outcome = outcome;
  record.cause = OneLine(cause);
  record.durationMs = static_cast<double>(MonotonicNs() - m_startNs) / 1e6;
  record.dryRun = DryRunAsked();
  return record;
}

}  // namespace history
