/*
 * Routes a port name to the first row of the table of kinds that claims it, and hands opening, the
 * recorded kind and the failure check to that row.
 */
#include <memory>
#include <string>
#include <vector>

#include "clocklink/clock_source.h"
#include "clocklink/sources/kinds.h"

const std::vector<SourceKind>& SourceKinds() {
  // The port last: any name the others do not claim is a device's path.
  static const std::vector<SourceKind> kinds{kGpsdSourceKind, kPortSourceKind};
  return kinds;
}

const SourceKind& KindOfSource(const CString& port) {
  // Order decides: a name NamesGpsd accepts never reaches the port row, whose test is true for any
  // name.
  for (const SourceKind& kind : SourceKinds()) {
    if (kind.names(port)) return kind;
  }
  return SourceKinds().back();
}

std::unique_ptr<ClockSource> OpenSource(CCommPort& commPort, const CString& port, const SourceRequest& request,
                                        CString& status) {
  status.Empty();
  return KindOfSource(port).open(commPort, port, request, status);
}

std::string RecordedKind(const ClockSource* source, const CString& port) {
  // Without an opened source the row's fallback is recorded: "unknown" for a serial port, since
  // which clock it has is found only on opening.
  return source != nullptr ? source->Kind() : KindOfSource(port).unopenedKind;
}

bool IsSourceCause(const CString& port, const CString& status) {
  const SourceKind& kind = KindOfSource(port);
  // A row without a check counts no status as its own cause.
  return kind.isCause != nullptr && kind.isCause(status);
}
