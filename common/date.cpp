#include "common/date.hpp"

namespace tessavue {

double secondsSinceReferenceDate(Date date) {
  const auto sinceEpoch = std::chrono::duration<double>(date.time_since_epoch()).count();
  return sinceEpoch - referenceDateUnixSeconds;
}

Date dateFromSecondsSinceReferenceDate(double seconds) {
  const auto sinceEpoch = std::chrono::duration<double>(seconds + referenceDateUnixSeconds);
  return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

// Year 1 of the common era, as far back as any record can be.
Date distantPast() { return dateFromSecondsSinceReferenceDate(-63113904000.0); }

}  // namespace tessavue
