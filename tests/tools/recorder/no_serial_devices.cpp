// Beside the clock recorder, in the same preloaded library: udev cannot be
// reached, so a program run by a test finds no serial device present and
// never touches one of this machine's real ports; the tests name their own
// pseudo-terminals.

struct udev;

extern "C" struct udev* udev_new(void) { return nullptr; }
