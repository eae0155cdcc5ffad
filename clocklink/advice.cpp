/*
 * Turns a failed run's status text into a remedy a person can act on. The status is cut to its
 * first line and compared with a constant table of known failure texts; a match gives the advice,
 * with the port's name set into it where the entry has a place for one. WithAdvice builds on For
 * and joins status and advice into a single line. Nothing is kept between calls, so they may come
 * in any order.
 */
#include "clocklink/advice.h"

#include <array>

namespace advice {
namespace {

// The views point at string literals, which live as long as the program, so the table can be
// constexpr and owns nothing. An empty `after` marks advice that does not name the port: For then
// returns `before` alone.
struct Remedy {
  std::string_view status;  // the status's first line, up to its end or the program's own note
  std::string_view before;  // the advice; the port's name goes between `before` and `after`
  std::string_view after;
};

// Keyed by the texts the runs give, which stay as they are.
constexpr std::array kRemedies{
    Remedy{"Couldn't open comm port!",
           "Check that ", " exists (the clock plugged in, the port's name right), that no other program "
                          "uses it, and that you may use serial ports (the dialout group)."},
    Remedy{"CClockState::WriteCommand() failed!",
           "The clock did not echo the command: check the cable, the port and its speed.", ""},
    Remedy{"Failed to read clock time from comm port.",
           "The clock did not answer: check the cable, the port and its speed.", ""},
    Remedy{"ReadFile", "The port stopped working: check that the clock is still plugged in.", ""},
    Remedy{"Failed to parse clock time.",
           "The clock's answer was garbled: check the port's speed and settings ([Communication] Mode).", ""},
    Remedy{"Clock time out of range.",
           "The clock gave no valid time: check that it has GPS reception.", ""},
    Remedy{"SetSystemTime() failed.",
           "This user may not set the computer's clock: join the group horalink-clock "
           "(sudo adduser $USER horalink-clock) and log in again.", ""},
    Remedy{"No time line from the clock.",
           "The clock did not answer: check the cable, the port and its speed.", ""},
    Remedy{"The clock stopped answering.",
           "The clock stopped answering during the reading: check the cable and try again.", ""},
    Remedy{"The clock's change of second was not caught.",
           "The clock's answers came too irregularly: try again, and check that no other program uses the port.", ""},
    Remedy{"The clock's time lines contradict each other.",
           "The clock's answers disagree: check the port's speed, and that no other program uses the port.", ""},
    Remedy{"Too few time lines from the clock agree.",
           "The clock's answers disagree: check the port's speed, and that no other program uses the port.", ""},
    Remedy{"Nothing arrived from the GPS receiver.",
           "Check that the receiver is powered and connected, and the port's speed ([Communication] Mode).", ""},
    Remedy{"No valid sentence from the GPS receiver.",
           "What arrived was not NMEA: check the port's speed ([Communication] Mode).", ""},
    Remedy{"No complete burst from the GPS receiver.",
           "Check the port's speed ([Communication] Mode): the receiver's sentences arrive incomplete.", ""},
    Remedy{"The GPS receiver has no fix.",
           "Give the receiver's antenna a clear view of the sky and wait for its fix.", ""},
    Remedy{"Too few bursts from the GPS receiver agree.",
           "Wait until the receiver has held its fix a while, then try again.", ""},
    Remedy{"The GPS receiver sends no date (RMC or ZDA).",
           "Turn on the receiver's RMC or ZDA sentences.", ""},
    Remedy{"The GPS receiver sends no time (RMC, ZDA, GGA or GNS).",
           "Turn on the receiver's RMC or ZDA sentences.", ""},
    Remedy{"The GPS receiver's sentences contradict each other.",
           "Check that only one receiver is on the port and that no other program writes to it.", ""},
    Remedy{"The GPS receiver's port failed.",
           "The port stopped working: check that the receiver is still plugged in.", ""},
    Remedy{"The port has no carrier-detect line for the GPS receiver's pulse per second.",
           "Wire the pulse to the port's DCD line, or set [Clock] Pps=None to go without it.", ""},
    Remedy{"No pulse per second from the GPS receiver on carrier detect.",
           "Check the pulse's wiring to DCD and that the receiver has a fix, or set [Clock] Pps=Auto.", ""},
    Remedy{"The pulse per second disagrees with the receiver's sentences.",
           "Calibrate the receiver's delay (Calibrate Receiver..., or horalink-sync --calibrate), or "
           "check which line the pulse is wired to.", ""},
};

// The result is a view into the caller's text and lives no longer than that text. Without a line
// end, find_first_of gives npos and substr keeps everything. Since the text is cut at the first "
// [", a status in kRemedies must contain neither that pair nor a line break, or it could never
// match. Example: "Clock time out of range. [note]\r\n" becomes "Clock time out of range."
std::string_view FirstLine(std::string_view status) {
  status = status.substr(0, status.find_first_of("\r\n"));
  // The history's own problem, which the program adds after the run's text.
  if (const auto note = status.find(" ["); note != std::string_view::npos) status = status.substr(0, note);
  return status;
}

// Strips line ends at the back only; breaks inside the text stay, and WithAdvice deals with them.
std::string_view WithoutLineEnds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The comparison is of the whole first line, case and final full stop included, so a run's text
// and its table entry must be changed together. The first match wins.
std::string For(std::string_view status, std::string_view port) {
  const std::string_view first = FirstLine(status);
  for (const Remedy& remedy : kRemedies) {
    if (first != remedy.status) continue;
    std::string text(remedy.before);
    if (!remedy.after.empty()) {
      // Without a port name the sentence still reads well: "Check that the port exists ..."
      // instead of "Check that /dev/ttyS0 exists ...".
      text += port.empty() ? std::string_view("the port") : port;
      text += remedy.after;
    }
    return text;
  }
  // The empty string means no remedy; WithAdvice tests for it.
  return {};
}

std::string WithAdvice(std::string_view status, std::string_view port) {
  std::string text(WithoutLineEnds(status));
  // For does its own cutting, so it gets the status as it came. A note in brackets is passed over
  // for the match but stays in `text`, and so in the result.
  const std::string advice = For(status, port);
  if (!advice.empty()) {
    // One line, as a cause is shown: the run's text keeps its own ending.
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    // Example: "Clock time out of range.\r\n" gives "Clock time out of range. The clock gave no
    // valid time: check that it has GPS reception."
    text += ' ';
    text += advice;
  }
  // Without advice, line breaks inside the status are still there; only those at its end are gone.
  return text;
}

}  // namespace advice
