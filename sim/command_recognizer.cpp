/*
 * Spots a time request by holding just the previous byte and one flag between calls.
 */
#include "sim/command_recognizer.h"

namespace sim {

bool CommandRecognizer::Feed(unsigned char byte) {
  bool request = false;
  if (m_previous == 'b' && byte == '0') {
    m_armed = true;
  } else if (m_previous == 'T' && byte == 'U' && m_armed) {
    m_armed = false;
    request = true;
  }
  // Stored last, because both tests above need the byte before this one.
  m_previous = byte;
  return request;
}

void CommandRecognizer::Reset() { *this = CommandRecognizer{}; }

}  // namespace sim
