// How long a window's event loop keeps the user waiting: sends the window a
// _NET_WM_PING every 20 ms (a toolkit answers it from its event loop, as a
// window manager's "not responding" check relies on) and prints the longest
// time a ping waited for its answer, in milliseconds. A ping still unanswered
// at the end counts for as long as it has waited. The answers come back to the
// root window, so the probe watches the root for them.
// Usage: ping_probe WINDOW SECONDS     (WINDOW as xdotool gives it, decimal or 0x...)
// Prints "longest MS pings N answered M"; exit status 2 on bad use or no display.
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ping_probe WINDOW SECONDS\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const double seconds = std::atof(argv[2]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || window == 0 || seconds <= 0) {
    std::fprintf(stderr, "ping_probe: no display, window or duration\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // Toolkits send the answer with one mask or the other.
  XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

  constexpr auto kEvery = std::chrono::milliseconds(20);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::map<long, Clock::time_point> waiting;  // by the ping's number, when it went out
  long next = 1;
  long sent = 0;
  long answered = 0;
  double longest = 0;
  Clock::time_point due = start;
  const int fd = ConnectionNumber(display);

  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    if (now >= due) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = next;  // stands for the time stamp; comes back unchanged
      event.xclient.data.l[2] = static_cast<long>(window);
      XSendEvent(display, window, False, NoEventMask, &event);
      XFlush(display);
      waiting[next++] = now;
      ++sent;
      due += kEvery;
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping ||
          static_cast<Window>(event.xclient.data.l[2]) != window)
        continue;
      const auto it = waiting.find(event.xclient.data.l[1]);
      if (it == waiting.end()) continue;
      longest = std::max(longest, MsBetween(it->second, Clock::now()));
      waiting.erase(it);
      ++answered;
    }
    const auto wait = std::min(due, end) - Clock::now();
    const int ms = static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    pollfd readable{fd, POLLIN, 0};
    ::poll(&readable, 1, ms);
  }
  const Clock::time_point stop = Clock::now();
  for (const auto& [number, at] : waiting) longest = std::max(longest, MsBetween(at, stop));
  std::printf("longest %.0f pings %ld answered %ld\n", longest, sent, answered);
  XCloseDisplay(display);
  return 0;
}
