/*
 * Turns the texts of a step, a slew or a frequency into a Request and back, and works out the time
 * that a request leads to. ParseRequest picks a parser by the verb, and the three formatters write
 * the same grammar, so a value within the limits comes back unchanged. Moved does the arithmetic
 * on times, StepTarget adds the bounds on the years, and Target applies the rule of each kind. No
 * state is shared and a refusal is an empty optional, without a reason.
 */
#include "settime/request.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace settime {
namespace {

// An empty text fails, so a missing whole part, as in "+.000000000", is refused.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Plain decimal digits only: from_chars alone would take a sign.
std::optional<std::int64_t> Digits(std::string_view text) {
  if (!AllDigits(text)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A run of digits too long for 64 bits is reported by from_chars as out of range and refused
  // here.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The sign is taken off first and put back on the whole magnitude: read as part of the seconds,
// the minus of "-0.500000000" would be lost. That text gives 0 s and 500000000 ns, so an offset of
// -500000000 ns.
std::optional<Request> ParseStep(std::string_view text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const bool back = text.front() == '-';
  text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = text.substr(point + 1);
  if (fraction.size() != 9) return std::nullopt;
  const auto seconds = Digits(text.substr(0, point));
  const auto nanoseconds = Digits(fraction);
  // The seconds are bounded before they become nanoseconds: kMaxStep is 3155760000 s, about 3.2e18
  // ns, which fits in 64 bits.
  if (!seconds || !nanoseconds || *seconds > kMaxStep.count()) return std::nullopt;
  const std::chrono::nanoseconds magnitude =
      std::chrono::seconds{*seconds} + std::chrono::nanoseconds{*nanoseconds};
  // Whole seconds equal to kMaxStep pass the check above, so "+3155760000.000000001" is refused
  // only here.
  if (magnitude > kMaxStep) return std::nullopt;
  Request request;
  request.kind = Request::Kind::kStep;
  request.offset = back ? -magnitude : magnitude;
  return request;
}

// "-250" gives -250 us. Digits takes no sign, so "+-250" is refused.
std::optional<Request> ParseSlew(std::string_view text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const auto magnitude = Digits(text.substr(1));
  if (!magnitude || *magnitude > kMaxSlew.count()) return std::nullopt;
  Request request;
  request.kind = Request::Kind::kSlew;
  request.delta = std::chrono::microseconds{text.front() == '-' ? -*magnitude : *magnitude};
  return request;
}

// "-12.345" gives 12 * 1000 + 345 = 12345, then -12345 with the sign.
std::optional<Request> ParseFrequency(std::string_view text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const bool slower = text.front() == '-';
  text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = text.substr(point + 1);
  if (fraction.size() != 3) return std::nullopt;
  const auto whole = Digits(text.substr(0, point));
  const auto thousandths = Digits(fraction);
  // The whole part checked alone first: the product below cannot overflow then.
  if (!whole || !thousandths || *whole > kMaxFrequencyMilliPpm / 1000) return std::nullopt;
  const std::int64_t magnitude = *whole * 1000 + *thousandths;
  // "500.001" passes the check of the whole part and is stopped here, as 500001.
  if (magnitude > kMaxFrequencyMilliPpm) return std::nullopt;
  Request request;
  request.kind = Request::Kind::kFrequency;
  request.frequencyMilliPpm = slower ? -magnitude : magnitude;
  return request;
}

}  // namespace

// The pointers are checked before use, since a string_view must not be built from a null one.
std::optional<Request> ParseRequest(std::span<const char* const> args) {
  if (args.size() != 2 || args[0] == nullptr || args[1] == nullptr) return std::nullopt;
  const std::string_view verb = args[0];
  if (verb == "step") return ParseStep(args[1]);
  if (verb == "slew") return ParseSlew(args[1]);
  if (verb == "freq") return ParseFrequency(args[1]);
  return std::nullopt;
}

std::string StepArgument(std::chrono::nanoseconds offset) {
  // The magnitude from the unsigned count: negating the most negative one would overflow.
  const std::uint64_t count = static_cast<std::uint64_t>(offset.count());
  // Unsigned subtraction wraps, so a count of -1 gives 1 and the most negative count gives 2^63.
  const std::uint64_t magnitude = offset.count() < 0 ? 0 - count : count;
  char text[48];
  std::snprintf(text, sizeof text, "%c%llu.%09llu", offset.count() < 0 ? '-' : '+',
                static_cast<unsigned long long>(magnitude / 1'000'000'000),
                static_cast<unsigned long long>(magnitude % 1'000'000'000));
  return text;
}

// The plus flag writes a sign for zero too, "+0", because ParseSlew refuses a text without one.
std::string SlewArgument(std::chrono::microseconds delta) {
  char text[32];
  std::snprintf(text, sizeof text, "%+lld", static_cast<long long>(delta.count()));
  return text;
}

// The thousandths are padded to the three digits ParseFrequency demands: 5 gives "+0.005", and
// -12345 gives "-12.345".
std::string FrequencyArgument(std::int64_t milliPpm) {
  const std::uint64_t count = static_cast<std::uint64_t>(milliPpm);
  const std::uint64_t magnitude = milliPpm < 0 ? 0 - count : count;
  char text[40];
  std::snprintf(text, sizeof text, "%c%llu.%03llu", milliPpm < 0 ? '-' : '+',
                static_cast<unsigned long long>(magnitude / 1000),
                static_cast<unsigned long long>(magnitude % 1000));
  return text;
}

// Rounding comes before the range check, so 500.0004 becomes 500000 and is accepted, while
// 500.0006 becomes 500001 and is refused.
std::optional<std::int64_t> FrequencyMilliPpm(double ppm) {
  // The range first, on the double: a NaN fails it, and so does anything whose
  // thousandths would not fit a 64-bit count.
  const double milli = std::round(ppm * 1000.0);
  const double limit = static_cast<double>(kMaxFrequencyMilliPpm);
  if (!(milli >= -limit && milli <= limit)) return std::nullopt;
  return static_cast<std::int64_t>(milli);
}

std::optional<timespec> Moved(const timespec& at, std::chrono::nanoseconds offset) {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  if (at.tv_nsec < 0 || at.tv_nsec >= kNsPerSecond) return std::nullopt;
  // Each part is small (a second's nanoseconds, a nanosecond count's seconds):
  // only the sum of the seconds can overflow, and that is checked.
  const std::int64_t ns = std::int64_t{at.tv_nsec} + offset.count() % kNsPerSecond;
  std::int64_t carry = offset.count() / kNsPerSecond + ns / kNsPerSecond;
  std::int64_t rest = ns % kNsPerSecond;
  // Division truncates toward zero, so a move back can leave a negative rest, which borrows a
  // second. From 10 s 200000000 ns by -500000000 ns, the rest is -300000000; it becomes 700000000
  // with a carry of -1, giving 9 s 700000000 ns.
  if (rest < 0) {
    rest += kNsPerSecond;
    --carry;
  }
  std::int64_t sec = 0;
  if (__builtin_add_overflow(std::int64_t{at.tv_sec}, carry, &sec)) return std::nullopt;
  timespec moved{};
  // Adding zero is a checked conversion: it fails if time_t is too narrow for the sum.
  if (__builtin_add_overflow(sec, 0, &moved.tv_sec)) return std::nullopt;
  moved.tv_nsec = static_cast<long>(rest);
  return moved;
}

namespace {

bool InYears(const timespec& t) {
  return t.tv_nsec >= 0 && t.tv_nsec < 1'000'000'000 && t.tv_sec >= kEarliest && t.tv_sec < kLatest;
}

}  // namespace

// Only the target is checked, not the start, so a clock that stands at 1970 can still be stepped
// into the years allowed.
std::optional<timespec> StepTarget(const timespec& at, std::chrono::nanoseconds offset) {
  const std::optional<timespec> target = Moved(at, offset);
  if (!target || !InYears(*target)) return std::nullopt;
  return target;
}

std::optional<timespec> Target(const Request& request, const timespec& now) {
  switch (request.kind) {
    case Request::Kind::kStep:
      return StepTarget(now, request.offset);
    case Request::Kind::kSlew:
      // The bound first: the conversion to nanoseconds cannot overflow within it.
      if (request.delta > kMaxSlew || request.delta < -kMaxSlew) return std::nullopt;
      return StepTarget(now, request.delta);
    case Request::Kind::kSet:
      if (!InYears(request.at)) return std::nullopt;
      return request.at;
    case Request::Kind::kFrequency:
      if (request.frequencyMilliPpm > kMaxFrequencyMilliPpm || request.frequencyMilliPpm < -kMaxFrequencyMilliPpm)
        return std::nullopt;
      return now;
  }
  // Reached only by a kind outside the enumerators, which is refused.
  return std::nullopt;
}

}  // namespace settime
