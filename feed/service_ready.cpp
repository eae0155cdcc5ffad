#include "feed/service_ready.h"

#include <string>

#include "feed/refclock_feed.h"

#if HORALINK_SD_NOTIFY
#include <systemd/sd-daemon.h>
#endif

namespace feed {

void TellServiceManagerReady([[maybe_unused]] const Sink& sink) {
#if HORALINK_SD_NOTIFY
  const std::string state = "READY=1\nSTATUS=Feeding " + sink.Describe();
  // The variable stays: nothing this process starts is told anything.
  (void)::sd_notify(0, state.c_str());
#endif
}

}  // namespace feed
