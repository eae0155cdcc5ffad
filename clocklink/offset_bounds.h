// Where the clock's second begins, from polls of its whole-second time line.
//
// The clock reads its time when it starts sending the line, so a poll bounds
// the clock's offset from the computer's time base: the line reported second
// S, the command's last character was written at computer time s, and the
// line's first byte was read at time f. The clock read its time at some
// moment L with s <= L <= f, and its time at L lay in [S, S + 1 s), so
//   S - f  <=  offset  <  S + 1 s - s.
// Only the first byte's arrival bounds L on every kind of port: a UART hands
// over each byte as it comes off the wire, but a USB (CDC-ACM), network or
// pseudo-terminal port may hand over the whole line at once, far sooner than
// the line's time on the wire at the port's speed. Taking that time off the
// last byte's arrival would claim bounds that do not hold there.
// Each poll's stretch is a little over a second wide; a poll read just after
// the clock's second changed gives a close lower bound, one whose command went
// out just before the change a close upper bound. What all the good polls
// agree on pins the change of second down to a few milliseconds.
//
// Times are nanoseconds on one time base; the offset is the clock's time of
// day minus the time base, defined only up to whole days.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace precise {

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNsPerDay = 86'400 * kNsPerSecond;

struct Poll {
  int secondOfDay = 0;              // what the clock reported, 0 to 86399
  std::int64_t sentNs = 0;          // just before the command's last character was written
  std::int64_t firstByteNs = 0;     // just after the read that gave the line's first byte
};

// The offsets a poll allows: [low, high).
struct Bounds {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t Width() const { return high - low; }
  std::int64_t Middle() const { return low + (high - low) / 2; }
};

Bounds PollBounds(const Poll& poll);

// What the largest group of polls agrees on: the stretch of offsets that every
// poll of the group allows, and which polls those are. The offsets are taken
// round to the whole day nearest the first poll's, so a burst across midnight
// agrees with itself.
struct Agreement {
  Bounds bounds;
  std::vector<bool> agrees;  // one per poll
  int count = 0;
};

// Empty when there are no polls, or when two separate stretches are each
// backed by the largest number of polls: then nothing can be told.
std::optional<Agreement> Agree(std::span<const Poll> polls);

// The offset to give within what the polls agree on. The bounds hold wherever
// in its poll the clock read its time; this takes the clock at its word that
// it reads its time as it starts sending its line, `readAheadNs` before the
// line's first byte is read here (one character's time on a port that hands
// bytes over as they come off the wire, next to nothing on one that hands
// over the whole line). Each agreeing poll then names a moment at which the
// clock showed its second, and the polls either side of the change of second
// pin it down between them: more closely than the bounds, which must also
// allow for a clock that reads its time as soon as "U" reaches it.
// A guess, not a bound: it is kept inside the agreed bounds, and where the
// polls' moments cross (a read that returned late), it is taken halfway.
std::int64_t LikelyOffset(std::span<const Poll> polls, const Agreement& agreement, std::int64_t readAheadNs);

}  // namespace precise
