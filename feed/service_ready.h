// Telling the service manager that the feed's sink is open, so that a unit
// ordered after the feed (the time daemon) starts only then.
#pragma once

namespace feed {

class Sink;

// "READY=1", with the sink's name as the service's status, to the socket in
// $NOTIFY_SOCKET (systemd's Type=notify); nothing without one. A manager that
// cannot be told is no reason to stop feeding: it times the start out itself.
void TellServiceManagerReady(const Sink& sink);

}  // namespace feed
