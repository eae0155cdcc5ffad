// What systemd-timedated (org.freedesktop.timedate1 on the system bus) says of
// network time: its NTP property is true while a time service it knows of
// (systemd-timesyncd, chronyd, ntpd) is enabled or running, synchronised yet
// or not. The answer is read through a replaceable reader, so that tests can
// give any answer, or none.
#pragma once

#include <functional>
#include <optional>

namespace platform {

// The NTP property; empty without a system bus, without timedated, or without
// an answer within a second (no call here waits longer).
using TimedateNtpReader = std::function<std::optional<bool>()>;
std::optional<bool> ReadTimedateNtp();
// An empty function restores the real reader; gives the previous one.
TimedateNtpReader SetTimedateNtpReader(TimedateNtpReader reader);

}  // namespace platform
