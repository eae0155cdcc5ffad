#include "sim/line_timing.h"

namespace sim {
namespace {

struct Rate {
  speed_t speed;
  unsigned long baud;
};

// The clock keeps its own table rather than borrow the program's: a mistake
// shared by both would go unnoticed.
constexpr Rate kRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

}  // namespace

unsigned long BaudOfSpeed(speed_t speed) {
  for (const Rate& rate : kRates) {
    if (rate.speed == speed) return rate.baud;
  }
  return 0;
}

unsigned BitsPerByte(tcflag_t cflag) {
  unsigned data = 8;
  switch (cflag & CSIZE) {
    case CS5: data = 5; break;
    case CS6: data = 6; break;
    case CS7: data = 7; break;
    default: break;
  }
  return 1 + data + ((cflag & PARENB) ? 1 : 0) + ((cflag & CSTOPB) ? 2 : 1);
}

std::chrono::nanoseconds TransmissionTime(const termios& line, std::size_t bytes) {
  const unsigned long long baud = BaudOfSpeed(::cfgetospeed(&line));
  if (baud == 0) return std::chrono::nanoseconds::zero();
  const unsigned long long bits =
      static_cast<unsigned long long>(bytes) * BitsPerByte(line.c_cflag);
  // Whole seconds and the rest apart: the bits times 10^9 would overflow long
  // before the result does.
  const unsigned long long seconds = bits / baud;
  const unsigned long long restNs = ((bits % baud) * 1'000'000'000ULL + baud - 1) / baud;
  return std::chrono::seconds(static_cast<long long>(seconds)) +
         std::chrono::nanoseconds(static_cast<long long>(restNs));
}

}  // namespace sim
