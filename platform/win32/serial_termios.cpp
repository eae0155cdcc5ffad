/*
 * Translates serial line settings between a Win32 DCB and a POSIX termios. One rate table serves
 * both directions, searched by baud or by speed constant. Applying a DCB checks and collects the
 * settings first, builds the result in a copy and stores it last, while reading one back has no
 * failure result. The functions touch only the structures they are given, so putting a termios on
 * a device is left to the caller.
 */
#include "win32/serial_termios.h"

namespace platform::serial {
namespace {

struct Rate {
  DWORD baud;
  speed_t speed;
};

// Speed constants are opaque codes, so they are looked up, not computed. A rate not listed, such
// as 14400 or 0, is refused by ApplyDcb.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

std::optional<speed_t> SpeedFromBaud(DWORD baud) {
  for (const Rate& rate : kRates) {
    if (rate.baud == baud) return rate.speed;
  }
  return std::nullopt;
}

DWORD BaudFromSpeed(speed_t speed) {
  for (const Rate& rate : kRates) {
    if (rate.speed == speed) return rate.baud;
  }
  return 0;
}

void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  // The character size is a field of several bits, so it had to be cleared above before CS8 goes
  // in. CLOCAL ignores the carrier line and CREAD turns the receiver on.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool ApplyDcb(const DCB& dcb, termios& t) {
  const std::optional<speed_t> speed = SpeedFromBaud(dcb.BaudRate);
  if (!speed) return false;

  tcflag_t size = 0;
  switch (dcb.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }

  // CMSPAR makes the parity bit constant, and PARODD then picks its value: set for mark, clear for
  // space.
  tcflag_t parity = 0;
  switch (dcb.Parity) {
    case NOPARITY: parity = 0; break;
    case ODDPARITY: parity = PARENB | PARODD; break;
    case EVENPARITY: parity = PARENB; break;
    case MARKPARITY: parity = PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: parity = PARENB | CMSPAR; break;
    default: return false;
  }

  tcflag_t stop = 0;
  switch (dcb.StopBits) {
    case ONESTOPBIT: stop = 0; break;
    case ONE5STOPBITS:
      if (dcb.ByteSize != 5) return false;
      stop = CSTOPB;
      break;
    case TWOSTOPBITS:
      if (dcb.ByteSize == 5) return false;
      stop = CSTOPB;
      break;
    default: return false;
  }

  // termios has one flag for both directions, so asking for either turns on both, and ReadDcb then
  // reports both.
  const bool hardwareFlow = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;

  // Working on a copy keeps `t` intact if setting a speed fails below.
  termios out = t;
  // Old bits go first, or a change from 7E1 to 8N1 would keep PARENB.
  out.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  out.c_cflag |= size | parity | stop | CLOCAL | CREAD;
  if (hardwareFlow) out.c_cflag |= CRTSCTS;
  out.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
  // With IGNPAR and PARMRK cleared above, a byte that fails the check is read as 0.
  if (dcb.fParity && parity != 0) out.c_iflag |= INPCK;
  if (dcb.fOutX) out.c_iflag |= IXON;
  if (dcb.fInX) out.c_iflag |= IXOFF;
  if (::cfsetispeed(&out, *speed) != 0 || ::cfsetospeed(&out, *speed) != 0) return false;
  t = out;
  return true;
}

void ReadDcb(const termios& t, DCB& dcb) {
  dcb.BaudRate = BaudFromSpeed(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
  }
  const bool parityBit = (t.c_cflag & PARENB) != 0;
  const bool odd = (t.c_cflag & PARODD) != 0;
  // PARENB decides first, because PARODD may still be set with parity off: MakeRaw clears only
  // PARENB.
  if (!parityBit) {
    dcb.Parity = NOPARITY;
  } else if (t.c_cflag & CMSPAR) {
    dcb.Parity = odd ? MARKPARITY : SPACEPARITY;
  } else {
    dcb.Parity = odd ? ODDPARITY : EVENPARITY;
  }
  if (t.c_cflag & CSTOPB) {
    // Depends on ByteSize stored above: CSTOPB reads as 1.5 stop bits with 5 data bits and as 2
    // with 8.
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  } else {
    dcb.StopBits = ONESTOPBIT;
  }
  dcb.fBinary = 1;
  dcb.fParity = parityBit && (t.c_iflag & INPCK) != 0;
  dcb.fOutX = (t.c_iflag & IXON) != 0;
  dcb.fInX = (t.c_iflag & IXOFF) != 0;
  const bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
  dcb.fOutxCtsFlow = hardwareFlow;
  dcb.fRtsControl = hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fOutxDsrFlow = 0;
  dcb.fDsrSensitivity = 0;
}

}  // namespace platform::serial
