// Recognises the request for the time: "b0", later "TU".
//
// A two-character command counts when its second character arrives right
// after its first. A program that retries a character whose echo it missed
// sends it again, so "bb0" and "TTU" still count, while "b-0" does not.
// "TU" asks for the time only when "b0" has been seen since the last time it
// was asked for; other bytes in between do not matter.
#pragma once

namespace sim {

class CommandRecognizer {
 public:
  // True when this byte completes a request for the time.
  bool Feed(unsigned char byte);
  void Reset();

 private:
  int m_previous = -1;
  bool m_armed = false;  // "b0" seen since the last request
};

}  // namespace sim
