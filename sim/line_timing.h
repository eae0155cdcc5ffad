// How long bytes take to cross a serial line set up as a termios describes.
// The clock uses it to hold back its reply for as long as a real line would.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>

namespace sim {

// Bits per second of a termios speed (B9600 gives 9600); 0 for B0 and for a
// speed not known here (such as BOTHER).
unsigned long BaudOfSpeed(speed_t speed);

// Bits each byte takes on the line: a start bit, the data bits (CSIZE), a
// parity bit when PARENB is set, and one stop bit, or two with CSTOPB.
unsigned BitsPerByte(tcflag_t cflag);

// How long `bytes` bytes take at the output speed and framing of `line`,
// rounded up to whole nanoseconds; zero when the speed is B0 or not known.
std::chrono::nanoseconds TransmissionTime(const termios& line, std::size_t bytes);

}  // namespace sim
