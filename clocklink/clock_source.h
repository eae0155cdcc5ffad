// Every kind of clock as the runs read it: one small interface, and a table
// of the kinds with a driver each (clocklink/sources/). The runs (whole-second,
// precise, query, feed, calibrate, scan) open a source by the name a person
// gave, read it and close it, and never ask which kind it is.
//
// A new kind is a driver of its own, a row in the table, and its tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clocklink/precise_reading.h"
#include "clocklink/receiver_reading.h"
#include "framework/cstring.h"
#include "nmea/receiver.h"

class CCommPort;
struct ClockReading;

// What a run asks of a reading.
struct SourceRequest {
  // Seconds the reading is made of: 1 for the whole-second run, kPreciseBursts
  // for the precise run, the query and the feed, more for a calibration.
  int seconds = kPreciseBursts;
  // For measuring the source's delay: the reading is taken with the delay as
  // 0, and each good second's stamp is given here.
  std::vector<nmea::BurstStamp>* stamps = nullptr;
  // Asked before each wait with the good seconds heard so far; once it says
  // false the reading ends, as a failure. A run called off on its thread ends
  // its waits without it (platform::ThreadCancelled).
  std::function<bool(int heard)> going;
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;

  // The kind, as the run's record names it: "command", "nmea", "gpsd".
  virtual std::string Kind() const = 0;

  // The clock's time against the computer's, with a bound that holds. False
  // with `status` saying why, in words a person understands, with a line end.
  virtual bool Read(const SourceRequest& request, PreciseReading& reading, ReceiverNotes& notes,
                    CString& status) = 0;

  // Ends the conversation: the port or the connection is closed. Safe to
  // call twice; the destructor calls it.
  virtual void Close() = 0;

  // The profile entry of [Clock] that holds this source's delay, which a
  // calibration measures and writes ("NmeaDelay", "GpsdDelay"); null for a
  // source with nothing to calibrate.
  virtual const char* DelayEntry() const { return nullptr; }

  // A source whose own exchange sets the clock to the whole second (the
  // command clock: its reply's second plus one, set before the port closes)
  // does so here, or only reads when `setClock` is false, and says true with
  // what it did; the others say false and are read instead.
  virtual bool OwnsWholeSecondRun() const { return false; }
  virtual bool WholeSecondRun(bool setClock, CString& status, ClockReading& reading) {
    (void)setClock, (void)status, (void)reading;
    return false;
  }
};

// One row of the table of kinds.
struct SourceKind {
  const char* name;  // "port" (a serial device: the command clock or a receiver), "gpsd"
  // The run's record names this kind for a source that could not be opened:
  // "gpsd"; "unknown" where the kind is found only once it is open.
  const char* unopenedKind;
  // Whether a name a person gave (the profile's CommPort, horalink-sync's
  // PORT) is one of this kind's.
  bool (*names)(const CString& port);
  // Opens it, ready to read: the connection made, the kind's own checks done.
  // Null with `status` (line end included) when it cannot be. `commPort` is
  // the program's serial port object, for the kinds that use one.
  std::unique_ptr<ClockSource> (*open)(CCommPort& commPort, const CString& port, const SourceRequest& request,
                                       CString& status);
  // For the port list and --scan: the sources of this kind that answer now,
  // as names to store and labels to show. May be null.
  void (*present)(std::vector<std::string>& names, std::vector<std::string>& labels);
  // For --scan: what answers at `port`, in a few words ("NMEA receiver (talker
  // GP: GPRMC GPGGA)", "gpsd 3.22, 1 device: /dev/ttyACM0 (3D fix)", "no clock
  // (silent)"), and whether a clock answered. Nothing is set or stored.
  std::string (*scan)(const CString& port, bool& answered);
  // Whether a failed run's `status` is this kind's own account of why it gave
  // no reading, which horalink-sync prints as the cause, on standard error;
  // as against a step of the run ("SetSystemTime() failed."). May be null.
  bool (*isCause)(const CString& status);
};

// The table: the first row that names `port` opens it.
const std::vector<SourceKind>& SourceKinds();
const SourceKind& KindOfSource(const CString& port);

// Opens the source `port` names. Null with `status` when it cannot be opened.
std::unique_ptr<ClockSource> OpenSource(CCommPort& commPort, const CString& port, const SourceRequest& request,
                                        CString& status);

// The kind a run's record names: the source's own, or, for one that could
// not be opened, what its row says of such.
std::string RecordedKind(const ClockSource* source, const CString& port);

// Whether `status`, of a failed run on `port`, is its source's own account of
// why it gave no reading (the row's isCause).
bool IsSourceCause(const CString& port, const CString& status);
