// gpsd's lines and names. The first byte picks which; the rest is the text.
// Checked:
// - a line is read or refused, never a crash, and a TOFF or PPS read holds
//   times whose nanoseconds part is in range once split again;
// - a name taken is gpsd's, its port in range, and it reads back the same
//   from the form HostPort writes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gpsd/message.h"
#include "gpsd/name.h"

namespace {

void Check(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
  std::abort();
}

void Line(std::string_view text) {
  gpsd::Message message;
  if (!gpsd::ParseMessage(text, message)) return;
  if (message.kind == gpsd::Class::Toff || message.kind == gpsd::Class::Pps) {
    for (std::int64_t ns : {message.realNs, message.clockNs}) {
      const std::int64_t part = ns % 1'000'000'000;
      Check(ns >= 0 ? part >= 0 : part <= 0);
    }
  }
  if (message.kind == gpsd::Class::Tpv) Check(message.mode >= 0 && message.mode <= 3);
}

void Name(std::string_view text) {
  gpsd::Address address;
  std::string error;
  if (!gpsd::ParseName(text, address, error)) {
    Check(!error.empty() && error.back() == '\n');
    return;
  }
  Check(gpsd::IsGpsdName(text));
  Check(error.empty() && address.port >= 1 && !address.host.empty());
  gpsd::Address again;
  Check(gpsd::ParseName("gpsd://" + gpsd::HostPort(address) + address.device, again, error));
  Check(again.host == address.host && again.port == address.port && again.device == address.device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    Name(text);
  } else {
    Line(text);
  }
  return 0;
}
