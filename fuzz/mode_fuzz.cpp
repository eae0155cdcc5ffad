// The mode-text parser: a text it refuses leaves the block as it was; a text
// it takes leaves the four line parameters in their ranges, reads the same in
// upper case, and its four line parameters come back from a text made of them.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/error.h"
#include "win32/serial.h"

namespace {

// A finding names the check's line before the fuzzer takes the abort as a crash.
void Check(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
  std::abort();
}

bool SameBlock(const DCB& a, const DCB& b) {
  return a.DCBlength == b.DCBlength && a.BaudRate == b.BaudRate && a.fBinary == b.fBinary &&
         a.fParity == b.fParity && a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow &&
         a.fDtrControl == b.fDtrControl && a.fDsrSensitivity == b.fDsrSensitivity && a.fOutX == b.fOutX &&
         a.fInX == b.fInX && a.fRtsControl == b.fRtsControl && a.ByteSize == b.ByteSize &&
         a.Parity == b.Parity && a.StopBits == b.StopBits;
}

bool SameLine(const DCB& a, const DCB& b) {
  return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
         a.StopBits == b.StopBits && a.fParity == b.fParity;
}

// A block the program could have had before: every member in range.
DCB Before() {
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 1200;
  dcb.ByteSize = 7;
  dcb.Parity = ODDPARITY;
  dcb.fParity = 1;
  dcb.StopBits = TWOSTOPBITS;
  return dcb;
}

// The long form of the four line parameters. A two-digit rate gets a leading
// zero, since the mode command reads "96" as 9600.
std::string ModeText(const DCB& dcb) {
  static constexpr char kParity[] = "noems";
  static constexpr const char* kStop[] = {"1", "1.5", "2"};
  char text[96];
  const char* zero = dcb.BaudRate >= 10 && dcb.BaudRate <= 99 ? "0" : "";
  std::snprintf(text, sizeof text, "baud=%s%u parity=%c data=%u stop=%s", zero,
                static_cast<unsigned>(dcb.BaudRate), kParity[dcb.Parity],
                static_cast<unsigned>(dcb.ByteSize), kStop[dcb.StopBits]);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* mode = text.c_str();  // read as the C string it is, up to a zero byte

  const DCB before = Before();
  DCB dcb = before;
  SetLastError(ERROR_SUCCESS);
  if (!BuildCommDCBA(mode, &dcb)) {
    Check(SameBlock(dcb, before));
    Check(GetLastError() == ERROR_INVALID_PARAMETER);
    return 0;
  }
  Check(dcb.BaudRate != 0);
  Check(dcb.ByteSize >= 5 && dcb.ByteSize <= 8);
  Check(dcb.Parity <= SPACEPARITY);
  Check(dcb.fParity == (dcb.Parity != NOPARITY));
  Check(dcb.StopBits <= TWOSTOPBITS);
  Check(dcb.fBinary == 1);

  std::string upper(mode);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  DCB shouted = before;
  Check(BuildCommDCBA(upper.c_str(), &shouted));
  Check(SameBlock(shouted, dcb));

  const std::string again = ModeText(dcb);
  DCB rebuilt = before;
  Check(BuildCommDCBA(again.c_str(), &rebuilt));
  Check(SameLine(rebuilt, dcb));
  return 0;
}
