// The line parameters as texts, and the port's settings in the profile.
#include <cstdlib>
#include <cstring>

#include "clocklink/comm_port.h"
#include "clocklink/profile_keys.h"
#include "clocklink/win32_err.h"
#include "framework/winapp.h"

namespace {

// Texts of the string table. The table holds none of these numbers, so every
// one loads as the empty text: both parity names and all stored defaults.
constexpr UINT kIdsBaudDefault = 40010;
constexpr UINT kIdsDataLengthDefault = 40013;
constexpr UINT kIdsStopLengthDefault = 40014;
constexpr UINT kIdsParityDefault = 40016;
constexpr UINT kIdsParityNames[] = {40016, 40017};

constexpr const char* kParityNameMissing = "Resource error!";

// The cast makes the unsigned DWORD match the "%d" in the format: 9600 gives "9600".
CString Decimal(DWORD value) {
  CString text;
  text.Format("%d", static_cast<int>(value));
  return text;
}

// The setters: read the line, change one member, apply it.
template <class Change>
bool ChangeLine(CCommPort& port, Change change) {
  // The DCB starts uninitialised, so `change` may run only once GetState has filled it. The
  // members that `change` leaves alone then go back to SetState as they were read.
  DCB dcb;
  if (!port.GetState(dcb)) {
    return false;
  }
  change(dcb);
  return port.SetState(dcb);
}

// The getters: read the line and describe one member; false leaves `text` alone.
template <class Describe>
bool DescribeLine(CCommPort& port, CString& text, Describe describe) {
  DCB dcb;
  // The && keeps `describe` away from a DCB that a failed read left unfilled.
  return port.GetState(dcb) && describe(dcb, text);
}

}  // namespace

bool CCommPort::GetPortName(CString& port) const {
  if (m_strPort.IsEmpty()) {
    return false;
  }
  port = m_strPort;
  return true;
}

// Appends without clearing, so a caller must pass an empty array for a name's index to equal its
// DCB parity code. The order of kIdsParityNames therefore matters: index 0 is NOPARITY, index 1
// ODDPARITY.
bool CCommPort::GetParityNames(CStringArray& names) const {
  for (UINT id : kIdsParityNames) {
    CString name;
    name.LoadString(id);
    names.Add(name);
  }
  return true;
}

bool CCommPort::SetBaud(const CString& text) {
  // atoi reads leading digits and gives 0 for text without them. The number is not checked here,
  // so whether the line takes it is decided in SetState.
  return ChangeLine(*this, [&](DCB& dcb) { dcb.BaudRate = static_cast<DWORD>(std::atoi(text)); });
}

bool CCommPort::GetBaud(CString& text) {
  return DescribeLine(*this, text, [](const DCB& dcb, CString& out) {
    out = Decimal(dcb.BaudRate);
    return true;
  });
}

bool CCommPort::SetDataLength(const CString& text) {
  // ByteSize is a single byte, so only the low eight bits of the number are kept: "8" gives 8, and
  // 264 would give 8 as well.
  return ChangeLine(*this,
                    [&](DCB& dcb) { dcb.ByteSize = static_cast<BYTE>(std::atoi(text) & 0xFF); });
}

bool CCommPort::GetDataLength(CString& text) {
  return DescribeLine(*this, text, [](const DCB& dcb, CString& out) {
    out = Decimal(dcb.ByteSize);
    return true;
  });
}

bool CCommPort::SetParity(const CString& text) {
  CStringArray names;
  GetParityNames(names);
  // The index of the matching name is itself the code stored in the DCB. The comparison is exact,
  // case included, and a text that matches no name returns false before the line is touched.
  for (int code = 0; code < names.GetSize(); ++code) {
    if (names[code].Compare(text) == 0) {
      return ChangeLine(*this, [code](DCB& dcb) { dcb.Parity = static_cast<BYTE>(code); });
    }
  }
  return false;
}

bool CCommPort::GetParity(CString& text) {
  return DescribeLine(*this, text, [this](const DCB& dcb, CString& out) {
    CStringArray names;
    GetParityNames(names);
    // The DCB can hold codes beyond the named ones, such as EVENPARITY (2). The bound check keeps
    // those from indexing past the array, and they yield the fallback text with a result of true.
    out = dcb.Parity < names.GetSize() ? names[dcb.Parity] : CString(kParityNameMissing);
    return true;
  });
}

bool CCommPort::SetStopLength(const CString& text) {
  BYTE stopBits = 0;
  // The text cannot be stored as a number directly, because the Win32 codes differ from the
  // counts: ONESTOPBIT is 0 and TWOSTOPBITS is 2. Other numbers are refused without reading the
  // line.
  switch (std::atoi(text)) {
    case 1:
      stopBits = ONESTOPBIT;
      break;
    case 2:
      stopBits = TWOSTOPBITS;
      break;
    default:
      return false;
  }
  return ChangeLine(*this, [stopBits](DCB& dcb) { dcb.StopBits = stopBits; });
}

bool CCommPort::GetStopLength(CString& text) {
  return DescribeLine(*this, text, [](const DCB& dcb, CString& out) {
    switch (dcb.StopBits) {
      case ONESTOPBIT:
        out = "1";
        return true;
      case TWOSTOPBITS:
        out = "2";
        return true;
      default:  // one and a half stop bits have no text
        return false;
    }
  });
}

bool CCommPort::LoadSettings() {
  CWinApp* app = Profile();
  if (app == nullptr) {
    return false;
  }
  // Both flags are read before the port's name, so they take effect even when the function goes on
  // to return false.
  m_bVerbose = app->GetProfileInt(keys::kDebug, keys::kVerbose, 0) != 0;
  m_bAutoOpen = app->GetProfileInt(keys::kIntelligence, keys::kAutoOpen, 1) != 0;

  const CString port = app->GetProfileString(keys::kCommunication, keys::kCommPort, "");
  if (port.IsEmpty()) {
    return false;
  }
  // With automatic opening off, a stored port name is enough for success: nothing is opened and no
  // line parameter is applied.
  if (!m_bAutoOpen) {
    return true;
  }
  if (!Open(port)) {
    return false;  // Open has made its own report
  }

  // One row per line parameter: its profile entry, the string used when the entry is missing, the
  // setter that applies it and the text thrown if that setter fails. The port must already be
  // open, since each setter reads the line first.
  struct StoredParameter {
    const char* entry;
    UINT defaultId;
    bool (CCommPort::*setter)(const CString&);
    const char* failure;
  };
  static constexpr StoredParameter kRows[] = {
      {keys::kBaud, kIdsBaudDefault, &CCommPort::SetBaud, "SetBaud"},
      {keys::kDataLength, kIdsDataLengthDefault, &CCommPort::SetDataLength, "SetDataLength"},
      {keys::kParity, kIdsParityDefault, &CCommPort::SetParity, "SetParity"},
      {keys::kStopLength, kIdsStopLengthDefault, &CCommPort::SetStopLength, "StopLength"},
  };
  try {
    for (const StoredParameter& row : kRows) {
      CString defaultText;
      defaultText.LoadString(row.defaultId);
      const CString text = app->GetProfileString(keys::kCommunication, row.entry, defaultText);
      // An empty text means there is nothing to apply, so the parameter stays as the line has it.
      if (text.IsEmpty()) {
        continue;
      }
      if (!(this->*row.setter)(text)) {
        throw CWin32Err(row.failure);
      }
    }
  } catch (const CWin32Err& err) {
    // A parameter that fails midway leaves the earlier ones applied, so the port is closed instead
    // of being kept half configured.
    Close();
    ReportShort(err);
    return false;
  }
  return true;
}

// Returns true on every path. The two flags are saved even with the port closed, but the line
// parameters are read from the port itself, so a closed port leaves their stored entries as they
// were.
bool CCommPort::SaveSettings() {
  CWinApp* app = Profile();
  if (app == nullptr) {
    return true;  // no profile to keep them in
  }
  app->WriteProfileInt(keys::kDebug, keys::kVerbose, m_bVerbose ? 1 : 0);
  app->WriteProfileInt(keys::kIntelligence, keys::kAutoOpen, m_bAutoOpen ? 1 : 0);
  if (!IsOpen()) {
    return true;
  }

  CString text;
  if (GetPortName(text)) {
    app->WriteProfileString(keys::kCommunication, keys::kCommPort, text);
  }
  // A getter whose read of the line fails closes the port, so the ones after
  // it write nothing either.
  struct Getter {
    const char* entry;
    bool (CCommPort::*get)(CString&);
  };
  static constexpr Getter kRows[] = {
      {keys::kBaud, &CCommPort::GetBaud},
      {keys::kDataLength, &CCommPort::GetDataLength},
      {keys::kParity, &CCommPort::GetParity},
      {keys::kStopLength, &CCommPort::GetStopLength},
  };
  for (const Getter& row : kRows) {
    // `text` is shared by all the getters and still holds the previous value after one fails, so
    // the write must depend on the result. With one and a half stop bits, for instance, the stored
    // stop length is kept.
    if ((this->*row.get)(text)) {
      app->WriteProfileString(keys::kCommunication, row.entry, text);
    }
  }
  return true;
}
