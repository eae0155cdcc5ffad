/*
 * Turns the command line into a ClocksimOptions holding the settings of both the simulated clock
 * and the receiver. ParseClocksimArgs walks the arguments once, splits off a value given after
 * "=", and checks values through ParseNumber, ParseDecimal or UnescapeC, stopping at the first
 * argument it cannot accept. Results gather in a local copy, which replaces the caller's options
 * only when the whole line was good. Settings that both simulators share are parsed into the
 * clock's part and copied to the receiver's after the loop.
 */
#include "sim/clocksim_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace sim {
namespace {

constexpr long long kMaxDelayMs = 3'600'000;       // an hour is already "never"
constexpr long long kMaxOffsetMs = 10LL * 86'400'000;
constexpr long long kMaxCount = 1'000'000'000;
// Twice what the kernel can hold against, so that a drift it cannot cancel
// can be tried too.
constexpr double kMaxDriftPpm = 1000;

// strtoll reports overflow only through errno, so errno is cleared before the call. The test on
// *end refuses trailing text: "12ms" stops at the "m", and "abc" converts nothing and stops at the
// "a".
std::optional<long long> ParseNumber(const std::string& text, long long min, long long max) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  const int err = errno;
  if (err != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
  return value;
}

// The character filter still lets through shapes such as "1-2" or "."; the tests on end catch
// those, since strtod stops at the second sign or converts nothing. Both limits are themselves
// allowed.
std::optional<double> ParseDecimal(const std::string& text, double min, double max) {
  // Plain decimal notation only: no hexadecimal, exponent, infinity or NaN.
  if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  const int err = errno;
  if (err != 0 || end == text.c_str() || *end != '\0' || !(value >= min && value <= max)) return std::nullopt;
  return value;
}

// Gives -1 for anything but a hexadecimal digit, so that the caller can tell a bad character from
// the digit 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The defaults quoted in the text (5 for the first number, 70 ms for the burst) are typed by hand;
// the parser does not set them, so a change to the configuration's defaults must be repeated here.
const char* ClocksimUsage() {
  return "usage: clocksim [options]\n"
         "A simulated GPS clock on a pseudo-terminal. It echoes every byte it receives\n"
         "and, after \"b0\" and \"TU\", sends its time line \"N:HH:MM:SS\\r\\n\" (UTC).\n"
         "It prints the device to open, logs what it receives and sends on stderr, and\n"
         "runs until interrupted (Ctrl+C or SIGTERM). Each byte of its reply arrives when\n"
         "it would on a serial line at the speed the program set, unless --unpaced.\n"
         "\n"
         "  --offset MS         add MS milliseconds (may be negative) to the time sent\n"
         "  --drift PPM         run PPM parts per million fast (may be negative and have\n"
         "                      decimals) of the computer's clock from the start, so that\n"
         "                      the computer seems to drift the other way\n"
         "  --echo-delay MS     pause before each echo\n"
         "  --reply-delay MS    pause between \"TU\" and the time line\n"
         "  --jitter MS         add a random pause of 0 to MS to each reply's delay\n"
         "  --no-echo           echo nothing\n"
         "  --wrong-echo        echo every byte changed (xor 0x20)\n"
         "  --echo-only CHARS   echo only these characters\n"
         "  --no-reply          never send the time line\n"
         "  --reply TEXT        send TEXT instead of the time line (escapes: \\r \\n \\t \\\\ \\xNN)\n"
         "  --cut-reply N       send only the first N bytes of the reply\n"
         "  --garbage           send non-numeric bytes instead of the time line\n"
         "  --flood N           send N more bytes (digits) after the reply\n"
         "  --unpaced           deliver each reply whole, at once, as USB, network and\n"
         "                      pseudo-terminal ports do, whatever the speed\n"
         "  --hangup-after N    close the device once N bytes were received\n"
         "  --first-number N    the first number of the time line (default 5)\n"
         "  --link PATH         make PATH a symbolic link to the device while running\n"
         "  --quiet             do not log what is received and sent\n"
         "  --help              show this text and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "As an NMEA 0183 receiver, it sends a burst of sentences every second, unasked:\n"
         "  --nmea[=MIX]        be a receiver; MIX: gn (multi-GNSS, RMC first; default),\n"
         "                      gp (an older GPS receiver, RMC last), timing (GGA, ZDA)\n"
         "  --burst-delay MS    from the start of a second to its burst's first byte (70)\n"
         "                      (--unpaced delivers each burst whole, as a USB receiver does)\n"
         "                      (--jitter MS varies it by up to MS either way)\n"
         "  --no-fix            report no fix\n"
         "  --bad-checksums     spoil every sentence's checksum\n"
         "  --week-rollover     send the date 1024 weeks back (the week-number fault)\n";
}

// An escape may yield any byte, a NUL included. \x takes exactly two digits, so "\x414" gives
// "A4". On failure `bytes` keeps what it held, because the result is built apart.
bool UnescapeC(std::string_view text, std::string& bytes, std::string* error) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      result += text[i];
      continue;
    }
    // Steps from the backslash to the character that selects the escape.
    if (++i == text.size()) {
      if (error) *error = "a lone backslash ends the text";
      return false;
    }
    switch (text[i]) {
      case 'r': result += '\r'; break;
      case 'n': result += '\n'; break;
      case 't': result += '\t'; break;
      case '\\': result += '\\'; break;
      case 'x': {
        // A digit beyond the end of the text counts as -1, just like a wrong one, so "\x4" is
        // refused without reading past the end.
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          if (error) *error = "\\x needs two hexadecimal digits";
          return false;
        }
        // For "\x0d" this is 0 * 16 + 13 = 13, a carriage return. The two digits are then skipped
        // here, and the loop's own step passes the "x".
        result += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        if (error) *error = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  bytes = std::move(result);
  return true;
}

bool ParseClocksimArgs(int argc, const char* const* argv, ClocksimOptions& options,
                       std::string* error) {
  // Returns false so that a caller can store the reason and give up in one expression, either as
  // "return fail(...)" or after "||".
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  ClocksimOptions parsed;
  // Counts uses, not different options: --no-echo given twice is refused as well.
  int echoChoices = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    // Only the first "=" splits, so "--reply=a=b" has the value "a=b". The optional keeps an empty
    // value, as in "--link=", apart from none at all. Messages and comparisons below see the bare
    // option name.
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto flag = [&]() {
      if (inlineValue) return fail(arg + " takes no value");
      return true;
    };
    std::string value;
    // Moves the loop's index past a value taken from the next argument. That argument is taken
    // even if it begins with a dash, which is what makes "--offset -250" work.
    auto takeValue = [&]() {
      if (inlineValue) {
        value = *inlineValue;
        return true;
      }
      if (i + 1 >= argc) return fail(arg + " needs a value");
      value = argv[++i];
      return true;
    };
    // Writes `out` only on success; otherwise the reason is already stored, and callers just pass
    // the false on.
    auto number = [&](long long min, long long max, long long& out) {
      if (!takeValue()) return false;
      const auto n = ParseNumber(value, min, max);
      if (!n) {
        return fail(arg + ": \"" + value + "\" is not a number from " + std::to_string(min) +
                    " to " + std::to_string(max));
      }
      out = *n;
      return true;
    };
    auto milliseconds = [&](long long min, long long max, std::chrono::milliseconds& out) {
      long long n = 0;
      if (!number(min, max, n)) return false;
      out = std::chrono::milliseconds(n);
      return true;
    };
    // The cast cannot change the number: callers pass a minimum of 0 or 1, and kMaxCount bounds it
    // above.
    auto count = [&](long long min, std::size_t& out) {
      long long n = 0;
      if (!number(min, kMaxCount, n)) return false;
      out = static_cast<std::size_t>(n);
      return true;
    };

    ClockConfig& c = parsed.config;
    bool ok = true;
    if (arg == "--offset") {
      ok = milliseconds(-kMaxOffsetMs, kMaxOffsetMs, c.offset);
    } else if (arg == "--drift") {
      ok = takeValue();
      if (ok) {
        // The limits in the message are plain text and must follow kMaxDriftPpm if that changes.
        const auto ppm = ParseDecimal(value, -kMaxDriftPpm, kMaxDriftPpm);
        ok = ppm ? true
                 : fail(arg + ": \"" + value + "\" is not a number of ppm from -1000 to 1000");
        if (ppm) c.driftPpm = *ppm;
      }
    } else if (arg == "--echo-delay") {
      ok = milliseconds(0, kMaxDelayMs, c.echoDelay);
    } else if (arg == "--reply-delay") {
      ok = milliseconds(0, kMaxDelayMs, c.replyDelay);
    } else if (arg == "--jitter") {
      ok = milliseconds(0, kMaxDelayMs, c.jitter);
    } else if (arg == "--no-echo") {
      // Here and in the branches like it the field is set even if the option was refused; the
      // failure ends the parse and `parsed` is dropped.
      ok = flag();
      c.echo = EchoMode::None;
      ++echoChoices;
    } else if (arg == "--wrong-echo") {
      ok = flag();
      c.echo = EchoMode::Wrong;
      ++echoChoices;
    } else if (arg == "--echo-only") {
      ok = takeValue();
      c.echo = EchoMode::Partial;
      c.echoOnly = value;
      ++echoChoices;
    } else if (arg == "--no-reply") {
      ok = flag();
      c.noReply = true;
    } else if (arg == "--reply") {
      std::string why;
      std::string text;
      // Unescapes only once there is a value. If that fails, fail() puts the option's name before
      // the reason and keeps the expression false.
      ok = takeValue() && (UnescapeC(value, text, &why) || fail("--reply: " + why));
      if (ok) c.fixedReply = text;
    } else if (arg == "--cut-reply") {
      std::size_t n = 0;
      ok = count(0, n);
      c.cutReplyAt = n;
    } else if (arg == "--garbage") {
      ok = flag();
      c.garbage = true;
    } else if (arg == "--flood") {
      ok = count(0, c.floodBytes);
    } else if (arg == "--unpaced") {
      ok = flag();
      c.pacing = Pacing::AtOnce;
    } else if (arg == "--hangup-after") {
      std::size_t n = 0;
      // The count starts at 1 here, while --cut-reply and --flood also accept 0.
      ok = count(1, n);
      c.hangUpAfter = n;
    } else if (arg == "--first-number") {
      long long n = 0;
      // The range is exactly that of int, so the cast below loses nothing.
      ok = number(INT_MIN, INT_MAX, n);
      c.firstNumber = static_cast<int>(n);
    } else if (arg == "--link") {
      // An empty path has to be refused, since an empty `link` means that no link is wanted.
      ok = takeValue() && (!value.empty() || fail("--link needs a path"));
      parsed.link = value;
    } else if (arg == "--quiet") {
      ok = flag();
      parsed.quiet = true;
    } else if (arg == "--help") {
      ok = flag();
      // Parsing goes on after --help and --version, so a bad argument later on the line still
      // makes the whole call fail.
      parsed.help = true;
    } else if (arg == "--version") {
      ok = flag();
      parsed.version = true;
    } else if (arg == "--nmea") {
      parsed.nmea = true;
      // The value is optional, so only the "=" form is read: in "--nmea gp" the "gp" is left for
      // the next round and refused as an unexpected argument.
      const std::string mix = inlineValue.value_or("gn");
      if (mix == "gn") {
        parsed.receiver.mix = SentenceMix::MultiGnss;
      } else if (mix == "gp") {
        parsed.receiver.mix = SentenceMix::OlderGp;
      } else if (mix == "timing") {
        parsed.receiver.mix = SentenceMix::Timing;
      } else {
        ok = fail("--nmea: \"" + mix + "\" is not one of gn, gp, timing");
      }
    } else if (arg == "--burst-delay") {
      std::chrono::milliseconds delay{};
      ok = milliseconds(0, 900, delay);
      parsed.receiver.delay = delay;
    } else if (arg == "--no-fix") {
      ok = flag();
      parsed.receiver.faults.noFix = true;
    } else if (arg == "--bad-checksums") {
      ok = flag();
      parsed.receiver.faults.badChecksums = true;
    } else if (arg == "--week-rollover") {
      ok = flag();
      parsed.receiver.faults.weekRollover = true;
    } else if (arg.rfind("-", 0) == 0) {
      // The name is shown without its value: "--foo=3" is reported as "--foo".
      return fail("unknown option " + arg);
    } else {
      return fail("unexpected argument " + arg);
    }
    if (!ok) return false;
  }
  if (echoChoices > 1) return fail("choose one of --no-echo, --wrong-echo and --echo-only");
  // Copied after the loop so that the order of options does not matter: "--nmea --offset 50" and
  // "--offset 50 --nmea" both give the receiver 50 ms.
  parsed.receiver.offset = parsed.config.offset;
  parsed.receiver.driftPpm = parsed.config.driftPpm;
  parsed.receiver.jitter = parsed.config.jitter;
  parsed.receiver.paced = parsed.config.pacing != Pacing::AtOnce;
  options = std::move(parsed);
  return true;
}

}  // namespace sim
