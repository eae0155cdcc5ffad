// The serial port's two drivers, between which its row (port_source.cpp)
// chooses by what it finds on the port, and what they share with it.
#pragma once

#include <functional>
#include <memory>

#include "clocklink/clock_source.h"
#include "framework/cstring.h"
#include "nmea/receiver.h"

class CCommPort;

namespace portsource {

// The command clock, which answers "b0" "TU". Its reading opens the port
// itself, and so does its whole-second run.
std::unique_ptr<ClockSource> CommandSource(CCommPort& commPort, const CString& port);

// An NMEA receiver on `port`. `listenedTo`: the port is open already, its
// sentences heard, and is read on from there; else it is opened to read.
std::unique_ptr<ClockSource> ReceiverSource(CCommPort& commPort, const CString& port, bool listenedTo);

// Opens the port for listening: reads wait for their first byte, and what
// arrived before now (earlier seconds' bursts) is thrown away.
bool OpenToListen(CCommPort& commPort, const CString& port);

// The port as a receiver is read through; once `going` says no more, the
// reads fail without a wait.
nmea::PortReader ReaderOf(CCommPort& commPort, const std::function<bool()>& going = {});

// What was found on the port is forgotten once a run on it fails: the kind
// is found afresh next time.
void ForgetKind(CCommPort& commPort);

}  // namespace portsource
