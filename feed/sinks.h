// The two kinds of sink behind feed::OpenSink.
#pragma once

#include <memory>
#include <string>

#include "feed/refclock_feed.h"

namespace feed {

// `path` fits in a sockaddr_un and has no NUL.
std::unique_ptr<Sink> OpenSockSink(const std::string& path, std::string& error);

// `unit` is 0 to kMaxShmUnit.
std::unique_ptr<Sink> OpenShmSink(int unit, std::string& error);

// The parts of a sample as the daemons take them; false (with the reason)
// for a sample that no daemon could use.
bool CheckSample(const Sample& sample, std::string& error);

}  // namespace feed
