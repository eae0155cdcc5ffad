#include "clocklink/sync_command.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "clocklink/comm_port.h"
#include "clocklink/precise_reading.h"
#include "clocklink/precise_run.h"
#include "clocklink/sync_run.h"
#include "clocklink/time_service.h"
#include "feed/feed_loop.h"
#include "feed/refclock_feed.h"
#include "win32/error.h"
#include "win32/message_box.h"

namespace synccmd {
namespace {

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

void PrintStatus(const CString& status) {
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
bool FeedOnce(CCommPort& commPort, const CString& port, feed::Sink& sink, bool printSuccess) {
  PreciseReading reading;
  CString status;
  if (!ReadClockPrecisely(commPort, port, reading, status)) {
    PrintUnreportedCause(status);
    std::string text = status.GetString();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "horalink-sync: no reading: %s\n", text.c_str());
    return false;
  }
  const feed::Sample sample{reading.systemTime, static_cast<double>(reading.offsetNs) / 1e9};
  std::string error;
  if (!sink.Send(sample, error)) {
    std::fprintf(stderr, "horalink-sync: %s\n", error.c_str());
    return false;
  }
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
  std::string_view text = cause;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) {
    std::fprintf(stderr, "horalink-sync: %s\n", step.c_str());
  } else {
    std::fprintf(stderr, "horalink-sync: %s: %.*s\n", step.c_str(), static_cast<int>(text.size()),
                 text.data());
  }
}

void ReportToStandardError() { SetMessageBoxHandler(PrintReport); }

int SetOnce(CCommPort& commPort, const CString& port, bool precise) {
  if (OtherTimeServiceKeepsClock()) std::fprintf(stderr, "horalink-sync: %s\n", kOtherTimeServiceWarning);
  CString text;
  const bool set = precise ? SyncClockPrecisely(commPort, port, text) : SyncClock(commPort, port, text);
  PrintUnreportedCause(text);
  PrintStatus(text);
  return set ? kExitSet : kExitNotSet;
}

int Query(CCommPort& commPort, const CString& port) {
  ClockReading reading{};
  CString status;
  if (!QueryClock(commPort, port, reading, status)) {
    PrintUnreportedCause(status);
    PrintStatus(status);
    return kExitNotSet;
  }
  const std::int64_t offset = reading.offsetMs;
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  const SYSTEMTIME& time = reading.clockTime;
  std::printf("Clock time %02u:%02u:%02u UTC\n", unsigned{time.wHour}, unsigned{time.wMinute},
              unsigned{time.wSecond});
  std::printf("Offset %c%" PRId64 ".%03" PRId64 " s\n", offset < 0 ? '-' : '+', magnitude / 1000,
              magnitude % 1000);
  return kExitSet;
}

int Feed(CCommPort& commPort, const CString& port, const std::string& sinkSpec, int everySeconds) {
  std::string error;
  const std::unique_ptr<feed::Sink> sink = feed::OpenSink(sinkSpec, error);
  if (!sink) {
    std::fprintf(stderr, "horalink-sync: %s\n", error.c_str());
    return kExitNotSet;
  }
  const bool ok = feed::RunFeedLoop(
      everySeconds, [&](bool report) { return FeedOnce(commPort, port, *sink, report); });
  return ok ? kExitSet : kExitNotSet;
}

}  // namespace synccmd
