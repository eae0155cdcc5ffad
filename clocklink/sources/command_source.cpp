// The command clock on a serial port as a source: its precise reading is a
// burst of polls (precise_reading.h), and its whole-second run its own
// exchange: "b0", "TU", the time line, and the clock set to the reply's
// second plus one before the port is closed.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "clocklink/clock_kind.h"
#include "clocklink/clock_reply.h"
#include "clocklink/clock_state.h"
#include "clocklink/comm_port.h"
#include "clocklink/message_text.h"
#include "clocklink/precise_reading.h"
#include "clocklink/profile_keys.h"
#include "clocklink/receiver_reading.h"
#include "clocklink/settings.h"
#include "clocklink/sources/port_drivers.h"
#include "clocklink/sync_run.h"
#include "clocklink/time_point.h"
#include "framework/oledatetime.h"
#include "win32/kernel_clock.h"
#include "win32/messages.h"

namespace {

constexpr UINT IDS_LAST_UTC_TIME_SET = 151;  // "Last UTC Time Set %H:%M:%S"

constexpr int kCommandB0 = 9;
constexpr int kCommandTU = 7;  // asks for the time line
constexpr int kTriesPerCharacter = 5;
constexpr DWORD kReplyWait = 500;  // the whole time line has arrived by then
constexpr DWORD kReplySize = 32;

struct ReplyTime {
  long long hour = 0;
  long long minute = 0;
  long long second = 0;

  bool InRange() const {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
  }
};

// Only the bytes that arrived take part: whatever lies beyond them is not reply.
// The first number is the clock's own; it says nothing about the time.
ReplyTime ParseReply(const char* reply, DWORD count) {
  const ReplyNumbers scanned = ScanReply(std::string_view(reply, std::min(count, kReplySize)));
  // A line whose seconds run up to the last byte that came may have been cut
  // inside them ("5:12:34:5" of 56): setting the clock from it could be up to
  // a minute wrong.
  if (scanned.converted != 4 || scanned.endsAtLastByte) {
    throw MessageText{"Failed to parse clock time.\n"};
  }
  return ReplyTime{scanned.numbers[1], scanned.numbers[2], scanned.numbers[3]};
}

// A field as the record holds it; a value the record cannot hold must not
// wrap round into one that looks valid.
WORD Field(long long value) {
  return (value < 0 || value > 0xFFFF) ? WORD{0xFFFF} : static_cast<WORD>(value);
}

// The reply's time of day plus one second. The clock gives no date: of
// yesterday, today and tomorrow, the one that puts the new time nearest the
// computer's clock is taken, so that a run around midnight is never a day off.
SYSTEMTIME TimeToSet(const ReplyTime& reply, const SYSTEMTIME& now) {
  if (!reply.InRange()) {
    // Kept as the clock sent them, so that setting the clock refuses them.
    SYSTEMTIME when = now;
    when.wHour = Field(reply.hour);
    when.wMinute = Field(reply.minute);
    when.wSecond = reply.second < 0 ? WORD{0xFFFF} : Field(reply.second + 1LL);
    when.wMilliseconds = 0;
    return when;
  }

  using namespace std::chrono;
  const TimePoint current = ToTimePoint(now);
  const sys_days today = floor<days>(current);
  const seconds timeOfDay =
      (hours{reply.hour} + minutes{reply.minute} + seconds{reply.second} + seconds{1}) % days{1};
  TimePoint best = today + timeOfDay;
  for (const days shift : {days{-1}, days{1}}) {
    const TimePoint candidate = today + shift + timeOfDay;
    if (abs(candidate - current) < abs(best - current)) {
      best = candidate;
    }
  }
  return FromTimePoint(best);
}

enum class RunMode { SetClock, QueryOnly };

bool Run(CCommPort& commPort, const CString& port, RunMode mode, CString& status,
         ClockReading& reading) {
  status.Empty();
  bool result = false;
  const PortCloser closer(commPort);

  try {
    if (!commPort.Open(port)) {
      throw MessageText{"Couldn't open comm port!\n"};
    }
    commPort.SendBreak();

    CClockState clockState;
    if (!clockState.WriteCommand(commPort, kCommandB0, kTriesPerCharacter)) {
      throw MessageText{"CClockState::WriteCommand() failed!\n"};
    }
    // The clock takes its time once "U" has reached it; "T" goes out, and its
    // echo is waited for CharDelay, before that.
    const std::int64_t beforeTU = platform::ReadRawClock();
    if (!clockState.WriteCommand(commPort, kCommandTU, kTriesPerCharacter)) {
      throw MessageText{"CClockState::WriteCommand() failed!\n"};
    }

    Sleep(kReplyWait);
    char reply[kReplySize] = {};
    DWORD count = kReplySize;
    if (!commPort.Read(reply, count)) {
      throw MessageText{"Failed to read clock time from comm port.\n"};
    }

    SYSTEMTIME now{};
    GetSystemTime(&now);
    const std::int64_t readAt = platform::ReadRawClock();
    const SYSTEMTIME when = TimeToSet(ParseReply(reply, count), now);
    // The clock answers "U" at once, its time line starting within CharDelay
    // as its echo does: the time was taken before the wait for the reply began.
    const std::int64_t charDelayNs = std::int64_t{MillisecondsSetting(keys::kCharDelay, keys::kDefaultCharDelay)} * 1'000'000;
    reading.replyAgeMinNs = std::int64_t{kReplyWait} * 1'000'000;
    reading.replyAgeMaxNs = std::max(reading.replyAgeMinNs, readAt - beforeTU - charDelayNs);

    const bool inRange = when.wHour <= 23 && when.wMinute <= 59 && when.wSecond <= 59;
    if (inRange) {
      reading.clockTime = when;
      reading.computerTime = now;
      reading.offsetMs = (ToTimePoint(when) - ToTimePoint(now)).count();
    }
    if (mode == RunMode::QueryOnly) {
      if (!inRange) {
        throw MessageText{"Clock time out of range.\n"};
      }
      status.Empty();
      return true;
    }

    if (!SetSystemTime(&when)) {
      throw MessageText{"SetSystemTime() failed.\n"};
    }
    SendMessageA(HWND_BROADCAST, WM_TIMECHANGE, 0, 0);

    COleDateTime timeSet;
    timeSet.SetDateTime(1899, 12, 30, when.wHour, when.wMinute, when.wSecond);
    status = timeSet.Format(IDS_LAST_UTC_TIME_SET);
    result = true;
  } catch (const MessageText& failure) {
    status = failure.text;
  }
  return result;
}


constexpr const char* kCouldNotOpen = "Couldn't open comm port!\n";

class CommandSource final : public ClockSource {
 public:
  CommandSource(CCommPort& commPort, const CString& port) : m_commPort(commPort), m_port(port) {}

  std::string Kind() const override { return "command"; }

  bool Read(const SourceRequest& request, PreciseReading& reading, ReceiverNotes& notes,
            CString& status) override {
    notes = ReceiverNotes{};
    if (request.stamps != nullptr) {
      request.stamps->clear();
      status = ClockKindSetting() == KindSetting::Command
                   ? "Calibration is for NMEA receivers, and the profile says the port has the command clock "
                     "([Clock] Kind=Command).\n"
                   : "Calibration is for NMEA receivers, and nothing on the port sent a sentence unasked "
                     "(the command clock does not).\n";
      return false;
    }
    if (ReadClockPrecisely(m_commPort, m_port, reading, status)) {
      Found();
      return true;
    }
    // A port that cannot be opened fails the same way again, with the same
    // report: the whole-second exchange is not tried on it.
    m_unopened = status == kCouldNotOpen;
    portsource::ForgetKind(m_commPort);
    return false;
  }

  void Close() override {}  // each exchange closes the port as it ends

  bool OwnsWholeSecondRun() const override { return !m_unopened; }

  bool WholeSecondRun(bool setClock, CString& status, ClockReading& reading) override {
    if (Run(m_commPort, m_port, setClock ? RunMode::SetClock : RunMode::QueryOnly, status, reading)) {
      Found();
      return true;
    }
    portsource::ForgetKind(m_commPort);
    return false;
  }

 private:
  // The clock answered: unless the profile names the kind, the next run on
  // the port asks it at once, even where a failed reading before this
  // exchange had the kind forgotten.
  void Found() {
    if (ClockKindSetting() == KindSetting::Auto) m_commPort.KeepFoundKind(FoundKind{m_port, ClockKind::Command});
  }

  CCommPort& m_commPort;
  CString m_port;
  bool m_unopened = false;
};

}  // namespace

namespace portsource {

std::unique_ptr<ClockSource> CommandSource(CCommPort& commPort, const CString& port) {
  return std::make_unique<::CommandSource>(commPort, port);
}

}  // namespace portsource
