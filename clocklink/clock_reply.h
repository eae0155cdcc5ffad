// The clock's time line, "N:HH:MM:SS\r\n", read from exactly the bytes that
// arrived.
#pragma once

#include <string_view>

// The numbers of a time line as the pattern "%d:%d:%d:%d\r\n" converts them in
// the manner of sscanf (white space and a sign before each number, each colon
// right after its number, a zero byte ending the text), read by hand for two
// things the C library's scanner cannot tell: where the last number ended, and
// whether a number fitted in an int at all (the scanner wraps one that does not).
struct ReplyNumbers {
  int converted = 0;  // 0 to 4: the numbers read before the text stopped matching
  // A number beyond the range of an int is held just beyond it, so that no
  // field can take it for a valid value.
  long long numbers[4] = {};
  // The fourth number's last digit was the last byte received: the line may
  // have been cut inside that number.
  bool endsAtLastByte = false;
};

ReplyNumbers ScanReply(std::string_view received);
