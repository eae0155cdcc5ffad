// Stands in for gpsd's row until its driver lands: it names no source.
#include <memory>

#include "clocklink/clock_source.h"
#include "clocklink/sources/kinds.h"

namespace {

bool NamesNothing(const CString&) { return false; }

std::unique_ptr<ClockSource> OpensNothing(CCommPort&, const CString&, const SourceRequest&, CString& status) {
  status = "No driver for this source.\n";
  return nullptr;
}

std::string ScansNothing(const CString&, bool& answered) {
  answered = false;
  return "no driver";
}

}  // namespace

const SourceKind kGpsdSourceKind{"gpsd", "gpsd", NamesNothing, OpensNothing, nullptr, ScansNothing};
