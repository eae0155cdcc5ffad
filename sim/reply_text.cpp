#include "sim/reply_text.h"

#include <cstdio>

namespace sim {
namespace {

constexpr long long kMsPerDay = 86'400'000;

long long FloorMod(long long value, long long divisor) {
  const long long r = value % divisor;
  return r < 0 ? r + divisor : r;
}

}  // namespace

std::string TimeLine(int firstNumber, const timespec& now, std::chrono::milliseconds offset) {
  // Only the time of day matters, so work modulo one day from the start: no
  // overflow whatever the date or the offset.
  const long long msOfDay =
      FloorMod(FloorMod(static_cast<long long>(now.tv_sec), 86'400) * 1000 +
                   now.tv_nsec / 1'000'000 + FloorMod(offset.count(), kMsPerDay),
               kMsPerDay);
  const long long secOfDay = msOfDay / 1000;
  char line[48];
  std::snprintf(line, sizeof line, "%d:%02lld:%02lld:%02lld\r\n", firstNumber, secOfDay / 3600,
                secOfDay / 60 % 60, secOfDay % 60);
  return line;
}

std::string ReplyText(const ClockConfig& config, const timespec& now) {
  if (config.noReply) return {};
  std::string text;
  if (config.garbage) {
    text = kGarbageReply;
  } else if (config.fixedReply) {
    text = *config.fixedReply;
  } else {
    text = TimeLine(config.firstNumber, now, config.offset);
  }
  if (config.cutReplyAt && *config.cutReplyAt < text.size()) text.resize(*config.cutReplyAt);
  return text;
}

}  // namespace sim
