#include "clocklink/sync_command.h"

#include <pthread.h>
#include <signal.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clocklink/calibrate.h"
#include "clocklink/clock_kind.h"
#include "clocklink/clock_query.h"
#include "clocklink/clock_source.h"
#include "clocklink/comm_port.h"
#include "clocklink/hold.h"
#include "clocklink/precise_reading.h"
#include "clocklink/precise_run.h"
#include "clocklink/profile_keys.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/run_record.h"
#include "clocklink/sync_run.h"
#include "clocklink/time_service.h"
#include "feed/feed_loop.h"
#include "feed/refclock_feed.h"
#include "framework/winapp.h"
#include "history/store.h"
#include "win32/clock_seam.h"
#include "win32/error.h"
#include "win32/message_box.h"
#include "win32/profile.h"

namespace synccmd {
namespace {

constexpr const char* kProgram = "horalink-sync";

// The runs' records, each added when its run is over; a problem with the
// history file is said once on standard error, and never fails a run.
// A one-run program closes the file with the record written (the feed, once
// its loop is over), so that it leaves the file whole; SIGINT and SIGTERM
// wait for that, and end the program right after.
class RunHistory {
 public:
  enum class Close { AfterEachRecord, AtTheEnd };
  explicit RunHistory(Close close = Close::AfterEachRecord)
      : m_store(history::Store::DefaultPath()), m_close(close) {}
  void Keep(history::Record record) {
    // The frequency the run left, for the drift worked out from the history.
    if (!record.freqPpm) record.freqPpm = platform::ReadClockFrequency();
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    m_store.Add(record);
    if (m_close == Close::AfterEachRecord) m_store.Close();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (const std::string problem = m_store.TakeProblem(); !problem.empty())
      std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
  }

 private:
  history::Store m_store;
  Close m_close;
};

// A status or cause without the line ends it carries.
std::string_view WithoutLineEnds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

int PrintReport(const char* text, const char* /*caption*/, UINT /*type*/) {
  const std::string_view report = text != nullptr ? text : "";
  const std::size_t lineEnd = report.find('\n');
  PrintCause(std::string(report.substr(0, lineEnd)),
             lineEnd == std::string_view::npos ? std::string() : std::string(report.substr(lineEnd + 1)));
  return IDOK;
}

// Steps of the run that fail without a report of the port's own; the
// thread's last error still holds their cause when the run has returned.
void PrintUnreportedCause(const CString& status) {
  static constexpr struct {
    const char* status;
    const char* step;
  } kSteps[] = {{"SetSystemTime() failed.\n", "SetSystemTime"}, {"ReadFile", "ReadFile"}};
  const DWORD code = GetLastError();
  for (const auto& step : kSteps) {
    if (status != step.status) continue;
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_FROM_SYSTEM,
                   nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (text != nullptr) {
      PrintCause(step.step, text);
      LocalFree(text);
    }
  }
}

void PrintStatus(const CString& port, const CString& status, bool failed) {
  // A source's own account of why it gave no reading (a receiver's, gpsd's)
  // is the cause itself, with no system text beside it.
  if (failed && IsSourceCause(port, status)) {
    PrintCause(std::string(WithoutLineEnds(status.GetString())), "");
    return;
  }
  std::fputs(status.GetString(), stdout);
  if (status.IsEmpty() || status[status.GetLength() - 1] != '\n') {
    std::fputc('\n', stdout);
  }
}

// "+1.500123 s": seconds with their sign, to the microsecond.
std::string SignedSeconds(std::int64_t ns) {
  const std::int64_t us = (ns < 0 ? -ns : ns) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%c%" PRId64 ".%06" PRId64 " s", ns < 0 ? '-' : '+', us / 1'000'000,
                us % 1'000'000);
  return text;
}

// One reading, handed to the daemon. True when it went out.
bool FeedOnce(CCommPort& commPort, const CString& port, feed::Sink& sink, bool printSuccess,
              RunHistory& runs) {
  history::RunStamp stamp(kProgram, "feed", port.GetString());
  RememberKind(commPort, port, history::Store::DefaultPath());
  PreciseReading reading;
  CString status;
  std::string kind;
  const bool read = ReadAnyClockPrecisely(commPort, port, reading, status, nullptr, &kind);
  stamp.SetKind(kind);
  if (!read) {
    PrintUnreportedCause(status);
    const std::string text(WithoutLineEnds(status.GetString()));
    std::fprintf(stderr, "horalink-sync: no reading: %s\n", text.c_str());
    runs.Keep(runrecord::Fed(stamp, false, text, nullptr));
    return false;
  }
  const feed::Sample sample{reading.systemTime, static_cast<double>(reading.offsetNs) / 1e9};
  std::string error;
  if (!sink.Send(sample, error)) {
    std::fprintf(stderr, "horalink-sync: %s\n", error.c_str());
    runs.Keep(runrecord::Fed(stamp, false, error, &reading));
    return false;
  }
  runs.Keep(runrecord::Fed(stamp, true, {}, &reading));
  if (printSuccess) {
    const SYSTEMTIME& t = reading.clockTime;
    std::printf("Clock time %02u:%02u:%02u.%03u UTC, offset %s (within %.3f s), sent to %s\n",
                unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond},
                unsigned{t.wMilliseconds}, SignedSeconds(reading.offsetNs).c_str(),
                static_cast<double>(reading.uncertaintyNs) / 1e9, sink.Describe().c_str());
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

void PrintCause(const std::string& step, const std::string& cause) {
  const std::string_view text = WithoutLineEnds(cause);
  if (text.empty()) {
    std::fprintf(stderr, "horalink-sync: %s\n", step.c_str());
  } else {
    std::fprintf(stderr, "horalink-sync: %s: %.*s\n", step.c_str(), static_cast<int>(text.size()),
                 text.data());
  }
}

void ReportToStandardError() { SetMessageBoxHandler(PrintReport); }

int SetOnce(CCommPort& commPort, const CString& port, bool precise) {
  const bool otherService = OtherTimeServiceKeepsClock();
  if (otherService) std::fprintf(stderr, "horalink-sync: %s\n", kOtherTimeServiceWarning);
  const hold::Mode holdMode = hold::HoldSetting();
  const std::string historyPath = history::Store::DefaultPath();
  // The kernel forgot the frequency held at boot: it is set again before the
  // run reads, so that the reading sees the clock as it will run.
  if (const std::string problem = hold::RestoreAfterBoot(holdMode, otherService); !problem.empty())
    std::fprintf(stderr, "horalink-sync: %s\n", problem.c_str());
  history::RunStamp stamp(kProgram, precise ? "precise" : "whole-second", port.GetString());
  RememberKind(commPort, port, historyPath);
  CString text;
  PreciseOutcome outcome;
  ClockReading reading{};
  std::string kind;
  const bool set = precise ? SyncClockPrecisely(commPort, port, text, &outcome, &kind)
                           : SyncClock(commPort, port, text, &reading, &kind);
  stamp.SetKind(kind);
  PrintUnreportedCause(text);
  history::Record record = precise ? runrecord::Precise(stamp, set, text, outcome, otherService)
                                   : runrecord::WholeSecond(stamp, set, text, reading, otherService);
  if (precise) {
    const hold::Steered steered = hold::Steer(record, holdMode, historyPath);
    if (!steered.problem.empty()) std::fprintf(stderr, "horalink-sync: %s\n", steered.problem.c_str());
    record.freqPpm = steered.heldPpm;
    if (set) text = hold::WithHolding(text.GetString(), steered).c_str();
  }
  PrintStatus(port, text, !set);
  RunHistory().Keep(record);
  return set ? kExitSet : kExitNotSet;
}

int Query(CCommPort& commPort, const CString& port) {
  history::RunStamp stamp(kProgram, "query", port.GetString());
  RememberKind(commPort, port, history::Store::DefaultPath());
  ClockQuery query;
  CString noPrecise;
  CString status;
  std::string kind;
  const bool read = QueryClockTime(commPort, port, query, noPrecise, status, &kind);
  stamp.SetKind(kind);
  if (!noPrecise.IsEmpty()) {
    const std::string why(WithoutLineEnds(noPrecise.GetString()));
    std::fprintf(stderr, "horalink-sync: no precise reading, the offset is to the whole second: %s\n",
                 why.c_str());
  }
  if (!read) {
    PrintUnreportedCause(status);
    PrintStatus(port, status, true);
  }
  // Whether another service moved the clock between readings, for the drift.
  RunHistory().Keep(runrecord::Query(stamp, read, status, query, OtherTimeServiceKeepsClock()));
  if (!read) return kExitNotSet;
  if (!query.note.empty()) std::fprintf(stderr, "horalink-sync: %s\n", query.note.c_str());
  std::fputs(FormatClockQuery(query).c_str(), stdout);
  return kExitSet;
}

int Calibrate(CCommPort& commPort, const CString& port, int bursts) {
  // Said before the wait, so that a user can stop and start a time service first.
  const bool kept = OtherTimeServiceKeepsClock();
  if (!kept) std::fprintf(stderr, "horalink-sync: %s\n", kNoTimeServiceWarning);
  history::RunStamp stamp(kProgram, "calibrate", port.GetString());
  RememberKind(commPort, port, history::Store::DefaultPath());
  std::printf("Listening to the receiver on %s for %d bursts (about %d s)\n", port.GetString(), bursts,
              bursts + 1);
  std::fflush(stdout);
  nmea::DelayFigures figures;
  CString status;
  MeasuredSource source;
  const bool measured = MeasureNmeaDelay(commPort, port, bursts, figures, status, {}, &source);
  stamp.SetKind(source.kind);
  // The record says whether a service kept the clock measured against.
  history::Record record =
      stamp.Finish(measured ? history::Outcome::Read : history::Outcome::Failed, measured ? "" : status.GetString());
  record.otherService = kept;
  RunHistory().Keep(record);
  if (!measured) {
    PrintUnreportedCause(status);
    PrintCause(std::string(WithoutLineEnds(status.GetString())), "");
    return kExitNotSet;
  }
  const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
  std::printf("Receiver delay %.1f ms (spread %.1f ms over %d bursts, %.1f to %.1f ms", ms(figures.delayNs),
              ms(figures.spreadNs), figures.used, ms(figures.lowNs), ms(figures.highNs));
  if (figures.heard > figures.used) {
    std::printf("; %d more than %.0f ms away left out", figures.heard - figures.used,
                ms(nmea::kBurstAgreementNs));
  }
  std::printf(")\n");
  const std::optional<int> entry = NmeaDelayEntry(figures.delayNs);
  const std::string profile = platform::ProfilePath(AfxGetApp()->m_pszProfileName);
  if (!entry) {
    std::fprintf(stderr,
                 "horalink-sync: a delay beyond %d ms either way is no receiver's: the receiver's time or "
                 "the computer's clock is off by as much; nothing written to %s\n",
                 keys::kMaxNmeaDelay, profile.c_str());
    return kExitNotSet;
  }
  if (!WriteNmeaDelay(*entry, source.delayEntry.c_str())) {
    const DWORD code = GetLastError();
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                   nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    PrintCause("writing " + profile, text != nullptr ? text : "");
    if (text != nullptr) LocalFree(text);
    return kExitNotSet;
  }
  std::printf("Wrote %s=%d to [%s] in %s\n", source.delayEntry.c_str(), *entry, keys::kClock, profile.c_str());
  return kExitSet;
}

int Feed(CCommPort& commPort, const CString& port, const std::string& sinkName, int everySeconds) {
  std::string error;
  const std::unique_ptr<feed::Sink> sink = feed::OpenSink(sinkName, error);
  if (!sink) {
    std::fprintf(stderr, "horalink-sync: %s\n", error.c_str());
    return kExitNotSet;
  }
  RunHistory runs(everySeconds == 0 ? RunHistory::Close::AfterEachRecord : RunHistory::Close::AtTheEnd);
  const bool ok = feed::RunFeedLoop(
      everySeconds, [&](bool report) { return FeedOnce(commPort, port, *sink, report, runs); });
  return ok ? kExitSet : kExitNotSet;
}

}  // namespace synccmd
