// The program's side of the clock's pseudo-terminal, opened the way a serial
// program opens its port (plain POSIX: non-blocking, no controlling terminal,
// raw). Reads poll with a bounded time-out, so a missing byte fails the test
// instead of hanging it.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>

namespace simtest {

inline constexpr std::chrono::milliseconds kPatience{5000};

class ProgramSide {
 public:
  explicit ProgramSide(const std::string& device);
  ~ProgramSide();
  ProgramSide(const ProgramSide&) = delete;
  ProgramSide& operator=(const ProgramSide&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  int OpenErrno() const { return m_openErrno; }
  void Close();

  // Sets the line's speed and framing (the CSIZE, PARENB, PARODD and CSTOPB
  // bits of c_cflag) on this end, as a serial program does.
  bool SetLine(speed_t speed, tcflag_t framing);

  bool Write(std::string_view bytes);
  // What arrived until `count` bytes were read or the time ran out.
  std::string Read(std::size_t count, std::chrono::milliseconds timeout = kPatience);
  // Writes each byte and reads one byte back before the next, as the program
  // does; returns what came back.
  std::string Exchange(std::string_view bytes);
  // poll()'s revents once any of `events` (hang-up always included) is seen,
  // or 0 when the time ran out.
  short WaitFor(short events, std::chrono::milliseconds timeout = kPatience);

 private:
  int m_fd = -1;
  int m_openErrno = 0;
};

}  // namespace simtest
