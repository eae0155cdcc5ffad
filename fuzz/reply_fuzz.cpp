// The time line's scanner against the C library's scanner on the same bytes:
// the same count of numbers, the same values wherever they fit in an int, a
// number that does not fit held just outside the range, and a possible cut
// flagged exactly when the fourth number's last digit is the last byte.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clocklink/clock_reply.h"

namespace {

constexpr long long kAboveInt = static_cast<long long>(INT_MAX) + 1;
constexpr long long kBelowInt = static_cast<long long>(INT_MIN) - 1;

// A finding names the check's line before the fuzzer takes the abort as a crash.
void Check(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return 0;  // the run reads 32 bytes at most
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const ReplyNumbers scanned = ScanReply(received);

  const std::string text(received.substr(0, received.find('\0')));
  int numbers[4] = {};
  const int converted =
      std::sscanf(text.c_str(), "%d:%d:%d:%d\r\n", &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
  Check(scanned.converted == (converted < 0 ? 0 : converted));
  for (int i = 0; i < scanned.converted; ++i) {
    const long long value = scanned.numbers[i];
    if (value > INT_MIN - 1LL && value < INT_MAX + 1LL) {
      Check(value == numbers[i]);
    } else {
      Check(value == kAboveInt || value == kBelowInt);
    }
  }

  // Where the fourth number ended, as the C library's scanner counts it.
  if (scanned.converted == 4) {
    int end = -1;
    std::sscanf(text.c_str(), "%d:%d:%d:%d%n", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &end);
    Check(end > 0);
    Check(scanned.endsAtLastByte == (text.size() == size && static_cast<std::size_t>(end) == size));
  } else {
    Check(!scanned.endsAtLastByte);
  }
  return 0;
}
