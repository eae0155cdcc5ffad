// BuildCommDCBA: the mode-command syntax, long form ("baud=9600 parity=n data=8
// stop=1") and short form ("9600,n,8,1"), with an optional leading "COMn:".
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/error.h"
#include "win32/fault.h"
#include "win32/serial.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for a negative char. Keys and values both pass
  // through here, so the comparisons further down need only lower-case forms.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The result is a view into the caller's text and lives no longer than it does; a text of white
// space alone becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The mode command's two-digit abbreviations of the common rates ("96" is
// 9600); any other decimal number is the rate itself, for SetCommState to judge.
std::optional<DWORD> ParseBaud(const std::string& value) {
  // Ten digits are enough for the largest DWORD, 4294967295, and too few to overflow the 64-bit
  // sum.
  if (value.empty() || value.size() > 10) return std::nullopt;
  std::uint64_t rate = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    rate = rate * 10 + static_cast<unsigned>(c - '0');
  }
  if (rate == 0 || rate > MAXDWORD) return std::nullopt;
  static constexpr struct {
    const char* text;
    DWORD rate;
  } kShort[] = {{"11", 110},   {"15", 150},   {"30", 300},   {"60", 600},  {"12", 1200},
                {"24", 2400},  {"48", 4800},  {"96", 9600},  {"19", 19200}};
  // Matched as text, not by value: "96" gives 9600, while "096" matches no entry and stays 96.
  for (const auto& entry : kShort) {
    if (value == entry.text) return entry.rate;
  }
  return static_cast<DWORD>(rate);
}

std::optional<BYTE> ParseParity(const std::string& value) {
  if (value == "n") return NOPARITY;
  if (value == "o") return ODDPARITY;
  if (value == "e") return EVENPARITY;
  if (value == "m") return MARKPARITY;
  if (value == "s") return SPACEPARITY;
  return std::nullopt;
}

std::optional<BYTE> ParseData(const std::string& value) {
  if (value.size() == 1 && value[0] >= '5' && value[0] <= '8') {
    return static_cast<BYTE>(value[0] - '0');
  }
  return std::nullopt;
}

std::optional<BYTE> ParseStop(const std::string& value) {
  // The results are codes, not counts: "1" is stored as 0, "1.5" as 1 and "2" as 2.
  if (value == "1") return ONESTOPBIT;
  if (value == "1.5") return ONE5STOPBITS;
  if (value == "2") return TWOSTOPBITS;
  return std::nullopt;
}

std::optional<bool> ParseOnOff(const std::string& value) {
  if (value == "on") return true;
  if (value == "off") return false;
  return std::nullopt;
}

// Applies one key; false for a key or value the syntax does not know.
bool Apply(const std::string& key, const std::string& value, DCB& dcb) {
  // Each value is parsed before anything is stored, so a refused pair leaves dcb as it was. Pairs
  // applied earlier stay in it, which is why BuildCommDCBA passes a copy.
  if (key == "baud") {
    const auto rate = ParseBaud(value);
    if (!rate) return false;
    dcb.BaudRate = *rate;
  } else if (key == "parity") {
    const auto parity = ParseParity(value);
    if (!parity) return false;
    dcb.Parity = *parity;
    // Kept in step with Parity, so a later "parity=n" also clears the flag that an earlier
    // "parity=e" set.
    dcb.fParity = *parity != NOPARITY;
  } else if (key == "data") {
    const auto data = ParseData(value);
    if (!data) return false;
    dcb.ByteSize = *data;
  } else if (key == "stop") {
    const auto stop = ParseStop(value);
    if (!stop) return false;
    dcb.StopBits = *stop;
  } else if (key == "xon") {
    const auto on = ParseOnOff(value);
    if (!on) return false;
    // One key switches both directions; the syntax has no way to set them apart.
    dcb.fOutX = *on;
    dcb.fInX = *on;
  } else if (key == "odsr") {
    const auto on = ParseOnOff(value);
    if (!on) return false;
    dcb.fOutxDsrFlow = *on;
  } else if (key == "octs") {
    const auto on = ParseOnOff(value);
    if (!on) return false;
    dcb.fOutxCtsFlow = *on;
  } else if (key == "idsr") {
    const auto on = ParseOnOff(value);
    if (!on) return false;
    dcb.fDsrSensitivity = *on;
  } else if (key == "dtr") {
    if (value == "on") dcb.fDtrControl = DTR_CONTROL_ENABLE;
    else if (value == "off") dcb.fDtrControl = DTR_CONTROL_DISABLE;
    else if (value == "hs") dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    else return false;
  } else if (key == "rts") {
    // The field is two bits wide, and RTS_CONTROL_TOGGLE, 3, is the largest value it can hold.
    if (value == "on") dcb.fRtsControl = RTS_CONTROL_ENABLE;
    else if (value == "off") dcb.fRtsControl = RTS_CONTROL_DISABLE;
    else if (value == "hs") dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (value == "tg") dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    else return false;
  } else if (key == "to") {
    // Infinite time-out on or off: transfers here are bounded by the caller's waits.
    if (!ParseOnOff(value)) return false;
  } else {
    return false;
  }
  return true;
}

// "key=value" pairs separated by white space; spaces around "=" are allowed.
bool ParseLong(std::string_view text, DCB& dcb) {
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < text.size() && IsSpace(text[i])) ++i;
  };
  // Each round takes one pair and leaves i after its value: "baud = 9600 parity=n" yields baud
  // with 9600, then parity with n. A repeated key overrides the earlier one.
  for (skipSpace(); i < text.size(); skipSpace()) {
    const std::size_t keyStart = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::string key = Lower(text.substr(keyStart, i - keyStart));
    skipSpace();
    // An empty key means the text does not start with a letter here, as in "9600 parity=n".
    if (key.empty() || i >= text.size() || text[i] != '=') return false;
    ++i;
    skipSpace();
    // The value runs to the next white space. In "parity= data=8" the value of parity is therefore
    // "data=8", which Apply refuses; a value missing at the end is empty and refused too.
    const std::size_t valueStart = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (!Apply(key, Lower(text.substr(valueStart, i - valueStart)), dcb)) return false;
  }
  return true;
}

// baud[,parity[,data[,stop]]]; an empty field leaves its setting alone.
bool ParseShort(std::string_view text, DCB& dcb) {
  // The position of a field selects its key, so this order is the syntax itself.
  static constexpr const char* kKeys[] = {"baud", "parity", "data", "stop"};
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // After the last comma the length is computed from npos and is far too large; substr clamps it
    // to the end of the text.
    fields.push_back(Trim(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The rate is the one field that cannot be left out: "9600,,7" sets rate and data size and keeps
  // the parity. A trailing comma counts as a field, so "9600,n,8,1," has five and is refused.
  if (fields.size() > 4 || fields[0].empty()) return false;
  for (std::size_t n = 0; n < fields.size(); ++n) {
    if (fields[n].empty()) continue;
    if (!Apply(kKeys[n], Lower(fields[n]), dcb)) return false;
  }
  return true;
}

// "COM1:" or "com12 :" before the settings names the device, which is ignored.
std::string_view SkipDeviceName(std::string_view text) {
  const std::string lower = Lower(text.substr(0, 3));
  // On any mismatch the text is returned whole, and the settings parsers then refuse what they
  // cannot read, such as "com:9600" without a number. The number's range is not checked.
  if (lower != "com") return text;
  std::size_t i = 3;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == 3) return text;
  std::string_view rest = Trim(text.substr(i));
  if (rest.empty() || rest.front() != ':') return text;
  return Trim(rest.substr(1));
}

}  // namespace

BOOL BuildCommDCBA(LPCSTR mode, DCB* dcb) {
  DWORD injected = 0;
  // Comes before the argument checks, so an injected failure reports its own error even for null
  // arguments.
  if (platform::fault::Take(platform::fault::Call::BuildCommDCB, &injected)) {
    SetLastError(injected);
    return FALSE;
  }
  if (mode == nullptr || dcb == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Trimmed first, so that leading blanks do not hide the device name. A text of "COM1:" alone
  // ends up empty and is refused below.
  const std::string_view text = SkipDeviceName(Trim(mode));
  DCB parsed = *dcb;  // the caller's block changes only when the whole text is good
  // A single "=" anywhere selects the long form, so the two forms cannot be mixed: "9600,n
  // parity=e" fails in ParseLong.
  const bool ok = !text.empty() && (text.find('=') != std::string_view::npos
                                        ? ParseLong(text, parsed)
                                        : ParseShort(text, parsed));
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // No key sets this flag. Members the text does not name, DCBlength among them, keep the caller's
  // values, so the block must be initialised before the call.
  parsed.fBinary = 1;
  *dcb = parsed;
  return TRUE;
}
