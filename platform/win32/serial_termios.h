// How a DCB lands on termios and back: pure functions, so that what a
// pseudo-terminal cannot hold (parity, fewer than 8 data bits) can still be
// checked. Private to platform/win32.
//
// Choices where the two do not meet:
// - 1.5 stop bits exist only with 5 data bits, where CSTOPB gives them on a
//   UART; 2 stop bits with 5 data bits are refused, since CSTOPB then means 1.5.
// - Parity checking (fParity) is INPCK, and only with a parity bit on the line.
// - CTS output flow and RTS handshaking are both CRTSCTS; XON/XOFF out and in are
//   IXON and IXOFF. DSR flow, DSR sensitivity and DTR handshaking have no
//   termios counterpart and are not applied; DTR and RTS stay raised as the
//   driver raises them on open, since a zeroed DCB cannot tell "off" from "not
//   named" and a clock may draw its power from them.
#pragma once

#include <termios.h>

#include <optional>

#include "win32/serial.h"

namespace platform::serial {

// The termios speed for a rate in bits per second; none for a rate the line cannot take.
std::optional<speed_t> SpeedFromBaud(DWORD baud);
// Bits per second for a termios speed; 0 for one not known here.
DWORD BaudFromSpeed(speed_t speed);

// No echo, no line editing, no character translation, no signals, no flow
// control; reads give what has arrived (VMIN 1, VTIME 0, so a non-blocking read
// of nothing is EAGAIN and 0 only means the device has gone).
void MakeRaw(termios& t);

// Puts the line settings of `dcb` into `t`, keeping its other flags. False, and
// `t` untouched, for settings the line cannot take.
bool ApplyDcb(const DCB& dcb, termios& t);

// The settings that `t` holds: rate, data bits, parity (mark and space too),
// stop bits, parity checking, flow control, and the modem-line controls as this
// layer leaves them (DTR and RTS raised). DCBlength is left alone.
void ReadDcb(const termios& t, DCB& dcb);

}  // namespace platform::serial
